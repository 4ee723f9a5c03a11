// What the window does when nobody uses it: the live dots' halos ping only while the window has
// the focus, a font host that never answers keeps the catalogue waiting not at all, without a
// GPU the window's own process loads no GL driver, and the engine's processes start with the
// settings that keep them small.
import assert from 'node:assert/strict'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { after, describe, test } from 'node:test'
import { openApp } from './lib/app.mjs'
import { gatewayAndApp } from './lib/gateway-and-app.mjs'
import { startGateway } from './lib/gateway.mjs'
import { descendants } from './lib/process.mjs'
import { requireTestSession } from './lib/session.mjs'
import { waitFor } from './lib/wait.mjs'
import { focusWindow, locateViewport, picturesOnScreen, waitForWindow, windowGeometry } from './lib/x11.mjs'

requireTestSession()

/** In the page: how many catalogue cards it shows, or null while none. */
const cardCount = () => document.querySelectorAll('main .grid > button h2').length || null

/** The engine's processes under the app's, by the start of their command names. */
function engineProcesses(pid, name) {
  return descendants(pid)
    .map((d) => d.pid)
    .filter((child) => readFileSync(`/proc/${child}/comm`, 'utf8').startsWith(name))
}

/** Where the halos are drawn, in viewport pixels; taken while they show. */
function haloBoxes(session) {
  return session.execute(() =>
    [...document.querySelectorAll('.halo')].map((h) => {
      const r = h.getBoundingClientRect()
      return { x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width), h: Math.ceil(r.height) }
    }),
  )
}

describe('halos', { timeout: 60_000 }, () => {
  const { driven } = gatewayAndApp()

  test('ping while the window has the focus, and rest under their dots while it has not', async () => {
    const { session, pid } = await driven.get()
    const win = await waitForWindow({ pid })
    // The status view adds the verdict pill's halo to the title bar's.
    const entry = await session.execute(() =>
      [...document.querySelectorAll('nav button')].find((b) => b.textContent.endsWith('Status')),
    )
    await entry.click()
    await focusWindow(win)
    const inView = await waitFor(
      async () => {
        const found = await haloBoxes(session)
        return found.length === 2 && found.every((b) => b.w > 0) ? found : null
      },
      { what: 'the title bar and the verdict pill halos' },
    )
    const geometry = await windowGeometry(win)
    const origin = await locateViewport(session, {
      x: geometry.x + geometry.width / 2,
      y: geometry.y + geometry.height / 2,
    })
    const boxes = inView.map((b) => ({ ...b, x: b.x + origin.x, y: b.y + origin.y }))

    // What a user sees, read from the screen: the picture under each halo changes through the
    // ping, or stays put.
    const expect = (moving, what) =>
      waitFor(
        async () => {
          const counts = await picturesOnScreen(boxes, 1.5)
          return counts.every((n) => (moving ? n >= 3 : n === 1)) ? counts : null
        },
        { timeout: 10_000, what },
      )
    await expect(true, 'both halos to ping in the focused window')
    await focusWindow(null)
    await expect(false, 'both halos to rest once the window lost the focus')
    await focusWindow(win)
    await expect(true, 'both halos to ping again once the window has the focus back')
  })
})

describe('a font host that never answers', { timeout: 60_000 }, () => {
  let gateway
  let app
  after(async () => {
    await app?.close()
    await gateway?.stop()
  })

  test('does not hold back the catalogue', async () => {
    gateway = await startGateway()
    await gateway.fail({ path: '/css2', hang: true })
    const started = Date.now()
    // What counts is the cards a user sees. The engine may count a stylesheet linked from the load
    // event towards the page's load, which then never ends; nothing in the window waits for that,
    // but the driver would before every script.
    app = await openApp({ pageLoadStrategy: 'none' })
    const cards = await app.session.waitForScript(cardCount, { timeout: 10_000, what: 'the catalogue cards' })
    const elapsed = Date.now() - started
    assert.ok(cards > 0)
    // The stylesheet was asked for, and the rule holds it unanswered.
    const css = await gateway.waitForRequest((r) => r.url.startsWith('/css2?'), { what: 'the font stylesheet request' })
    assert.ok(css)
    // Far below the page-load timeout a held stylesheet ran into.
    assert.ok(elapsed < 10_000, `the cards took ${elapsed} ms`)
  })
})

/** Whether a process has a GL driver (a Mesa DRI driver or the LLVM it links) mapped. */
function hasGlDriver(pid) {
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8')
  return /\/dri\/[^/\s]+_dri\.so|libLLVM/.test(maps)
}

describe('drawing without a GPU', { timeout: 60_000 }, () => {
  const { driven } = gatewayAndApp()

  test('the window process brings up no GL while the page draws its cards', async (t) => {
    const renderNodes = existsSync('/dev/dri') ? readdirSync('/dev/dri').filter((n) => n.startsWith('renderD')) : []
    if (renderNodes.length > 0) return t.skip('this machine has a DRM render node')
    const { session, pid } = await driven.get()
    await session.waitForScript(cardCount, { what: 'the catalogue cards' })
    // The web process needs an EGL display of its own; seeing its driver shows the check can see one.
    const [web] = engineProcesses(pid, 'WebKitWebProc')
    assert.ok(web, 'the web process')
    assert.equal(hasGlDriver(web), true, 'the web process has its driver mapped')
    assert.equal(hasGlDriver(pid), false, 'the window process has a GL driver mapped')
  })
})

/** A process's environment as it was started. */
function environmentOf(pid) {
  const entries = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
  return new Map(entries.map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]))
}

describe("the engine's processes", { timeout: 60_000 }, () => {
  const { driven } = gatewayAndApp()

  test('start with the heap and script-engine settings the app chose for them', async () => {
    const { session, pid } = await driven.get()
    await session.waitForScript(cardCount, { what: 'the catalogue cards' })
    const engine = [...engineProcesses(pid, 'WebKitWebProc'), ...engineProcesses(pid, 'WebKitNetworkPr')]
    assert.equal(engine.length, 2, 'a web and a network process')
    for (const child of engine) {
      const env = environmentOf(child)
      // glibc rewrites the variable in place as it parses it: /proc shows the first tunable only.
      assert.match(env.get('GLIBC_TUNABLES') ?? '<unset>', /^glibc\.malloc\.mmap_threshold=131072(:|$)/)
      assert.equal(env.get('JSC_useDFGJIT'), '0')
    }
  })
})
