// What the window does when nobody uses it: the live dots' halos ping only while the window has
// the focus, a font host that never answers keeps the catalogue waiting not at all, and without a
// GPU the window's own process loads no GL driver.
import assert from 'node:assert/strict'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { after, describe, test } from 'node:test'
import { openApp } from './lib/app.mjs'
import { gatewayAndApp } from './lib/gateway-and-app.mjs'
import { startGateway } from './lib/gateway.mjs'
import { descendants } from './lib/process.mjs'
import { requireTestSession } from './lib/session.mjs'
import { waitFor } from './lib/wait.mjs'
import { focusWindow, waitForWindow } from './lib/x11.mjs'

requireTestSession()

/** The halos as the engine runs them: their animation names, and those of the running ones. */
function halos(session) {
  return session.execute(() => {
    const dots = [...document.querySelectorAll('.animate-ping')]
    return {
      dots: dots.length,
      running: document.getAnimations().filter((a) => a.animationName === 'ping' && a.playState === 'running').length,
      // The halo stays under its dot, at the dot's size, when it does not ping.
      resting: dots.filter((d) => getComputedStyle(d).transform === 'none' && getComputedStyle(d).opacity === '0.6')
        .length,
    }
  })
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
    await waitFor(async () => (await halos(session)).dots === 2, { what: 'the title bar and the verdict pill halos' })

    const expect = (running, what) =>
      waitFor(
        async () => {
          const h = await halos(session)
          return h.running === running && h.resting === 2 - running ? h : null
        },
        { timeout: 5000, what },
      )
    await focusWindow(win)
    await expect(2, 'both halos to ping in the focused window')
    await focusWindow(null)
    await expect(0, 'both halos to rest once the window lost the focus')
    await focusWindow(win)
    await expect(2, 'both halos to ping again once the window has the focus back')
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
    app = await openApp()
    const cards = await app.session.waitForScript(
      () => document.querySelectorAll('main .grid > button h2').length || null,
      { timeout: 10_000, what: 'the catalogue cards' },
    )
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
    await session.waitForScript(() => document.querySelectorAll('main .grid > button h2').length || null, {
      what: 'the catalogue cards',
    })
    // The web process needs an EGL display of its own; seeing its driver shows the check can see one.
    const web = descendants(pid)
      .map((d) => d.pid)
      .find((child) => readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProc'))
    assert.ok(web, 'the web process')
    assert.equal(hasGlDriver(web), true, 'the web process has its driver mapped')
    assert.equal(hasGlDriver(pid), false, 'the window process has a GL driver mapped')
  })
})
