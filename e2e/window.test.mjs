// The application window: its page, size and position, the served assets, closing and start-up
// failure.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { after, describe, test } from 'node:test'
import { launchApp, openApp } from './lib/app.mjs'
import { fixture } from './lib/fixture.mjs'
import { colourHistogram, decodePng, pixelHex } from './lib/png.mjs'
import { descendants, reap } from './lib/process.mjs'
import { APP_ORIGIN, artifactPath, requireTestSession } from './lib/session.mjs'
import { waitFor } from './lib/wait.mjs'
import { movePointer, requestClose, screenSize, waitForWindow, windowGeometry } from './lib/x11.mjs'

requireTestSession()

const INNER = { width: 1200, height: 800 }

describe('the main window, driven through WebDriver', { timeout: 60_000 }, () => {
  const driven = fixture(
    () => openApp(),
    (app) => app.close(),
  )
  after(() => driven.release())

  test('shows the entry document from the application origin', async () => {
    const { session, pid } = await driven.get()
    const page = await session.execute(() => ({
      origin: location.origin,
      href: location.href,
      title: document.title,
      rendered: document.getElementById('root')?.childElementCount ?? 0,
    }))
    assert.equal(page.origin, APP_ORIGIN)
    assert.equal(page.href, `${APP_ORIGIN}/index.html`)
    assert.equal(page.title, 'TarvoLink')
    assert.ok(page.rendered > 0, '#root is empty: the page script did not render')
    // The window's own title, as a window manager or a task bar sees it.
    await waitForWindow({ pid, title: 'TarvoLink' })
  })

  test('is 1200 × 800 inside and centred on the screen', async () => {
    const { session, pid } = await driven.get()
    const inner = await session.execute(() => ({ width: innerWidth, height: innerHeight, ratio: devicePixelRatio }))
    assert.deepEqual(inner, { ...INNER, ratio: 1 })

    // Where the view sits on the screen: real pointer motion over it tells which screen point
    // is the page's (0, 0). The pointer first leaves the window so that the next move is seen.
    await session.execute(() => {
      window.__tarvoPointer = null
      addEventListener('mousemove', (e) => (window.__tarvoPointer = { x: e.clientX, y: e.clientY }), true)
    })
    const pointerAt = async (x, y) => {
      await session.execute(() => (window.__tarvoPointer = null))
      await movePointer(x, y)
      return session.waitForScript(() => window.__tarvoPointer, {
        timeout: 5000,
        what: `a mousemove in the page for the pointer at ${x},${y}`,
      })
    }
    const screen = await screenSize()
    const centre = { x: Math.floor(screen.width / 2), y: Math.floor(screen.height / 2) }
    await movePointer(0, 0)
    const atCentre = await pointerAt(centre.x, centre.y)
    const view = { x: centre.x - atCentre.x, y: centre.y - atCentre.y, ...INNER }
    // The far corner maps to the page's last pixel: the view is exactly 1200 × 800 screen pixels.
    assert.deepEqual(await pointerAt(view.x + INNER.width - 1, view.y + INNER.height - 1), {
      x: INNER.width - 1,
      y: INNER.height - 1,
    })

    const expected = { x: (screen.width - INNER.width) / 2, y: (screen.height - INNER.height) / 2 }
    assert.ok(
      Math.abs(view.x - expected.x) <= 1 && Math.abs(view.y - expected.y) <= 1,
      `the view is at ${view.x},${view.y} on a ${screen.width}×${screen.height} screen; centred it would be at ${expected.x},${expected.y}`,
    )

    // The X window holds the view (plus any frame the toolkit draws around it).
    const win = await windowGeometry(await waitForWindow({ pid }))
    assert.ok(
      win.x <= view.x &&
        win.y <= view.y &&
        view.x + view.width <= win.x + win.width &&
        view.y + view.height <= win.y + win.height,
      `the X window ${JSON.stringify(win)} does not contain the view ${JSON.stringify(view)}`,
    )
  })

  test('gets the entry document, script and stylesheet with their types and headers', async () => {
    const { session } = await driven.get()
    const got = await session.executeAsync(async () => {
      const own = (url) => url.startsWith(`${location.origin}/`)
      const script = [...document.querySelectorAll('script[type="module"][src]')].find((s) => own(s.src))
      const sheet = [...document.querySelectorAll('link[rel="stylesheet"]')].find((l) => own(l.href))
      const urls = {
        document: location.href,
        script: script?.src,
        stylesheet: sheet?.href,
        settings: `${location.origin}/settings`,
      }
      const out = {
        sheetApplied: [...document.styleSheets].some((s) => s.href === sheet?.href && s.cssRules.length > 0),
      }
      for (const [name, url] of Object.entries(urls)) {
        if (!url) continue
        const r = await fetch(url, { cache: 'no-store' })
        out[name] = { url, status: r.status, headers: Object.fromEntries(r.headers), body: await r.text() }
      }
      return out
    })

    const cases = [
      { name: 'document', url: /^tarvolink:\/\/app\/index\.html$/, type: 'text/html' },
      { name: 'script', url: /^tarvolink:\/\/app\/assets\/index-[\w-]{8}\.js$/, type: 'text/javascript' },
      { name: 'stylesheet', url: /^tarvolink:\/\/app\/assets\/index-[\w-]{8}\.css$/, type: 'text/css' },
      { name: 'settings', url: /^tarvolink:\/\/app\/settings$/, type: 'text/html' },
    ]
    for (const c of cases) {
      const r = got[c.name]
      assert.ok(r, `the page has no ${c.name} from its own origin`)
      assert.match(r.url, c.url)
      assert.equal(r.status, 200, `${r.url} answered ${r.status}`)
      assert.equal(
        r.headers['content-type']?.split(';')[0].trim(),
        c.type,
        `${r.url} has Content-Type ${r.headers['content-type']}`,
      )
      assert.equal(r.headers['access-control-allow-origin'], APP_ORIGIN, `${r.url}: Access-Control-Allow-Origin`)
      assert.equal(r.headers['content-security-policy'], undefined, `${r.url} carries a Content-Security-Policy`)
      assert.ok(r.body.length > 0, `${r.url} has an empty body`)
    }
    assert.equal(got.settings.body, got.document.body, '/settings does not answer with the entry document')
    assert.ok(got.sheetApplied, 'the stylesheet did not apply (no readable rules)')
  })

  test('takes clicks, typing and key actions in the view', async () => {
    const { session } = await driven.get()
    await session.execute(() => {
      const box = document.createElement('div')
      box.id = 'e2e-probe'
      box.style.cssText = 'position:fixed;left:40px;top:60px;z-index:9999;display:flex;gap:8px'
      box.innerHTML = '<input id="e2e-input"><button id="e2e-button">go</button>'
      document.body.append(box)
      window.__tarvoClicks = 0
      box.querySelector('button').addEventListener('click', () => window.__tarvoClicks++)
    })
    try {
      await (await session.find('#e2e-button')).click()
      const input = await session.find('#e2e-input')
      await input.type('hello')
      await session.keys('\uE003!') // Backspace, then "!"
      assert.deepEqual(
        await session.execute(() => ({
          clicks: window.__tarvoClicks,
          value: document.getElementById('e2e-input').value,
        })),
        { clicks: 1, value: 'hell!' },
      )
    } finally {
      await session.execute(() => document.getElementById('e2e-probe')?.remove())
    }
  })

  test('screenshot shows the rendered page', async () => {
    const { session } = await driven.get()
    const file = artifactPath('window.png')
    const img = decodePng(await session.screenshot(file))
    assert.deepEqual({ width: img.width, height: img.height }, INNER)
    const background = await session.execute(() => {
      const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number)
      return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')
    })
    const colours = [...colourHistogram(img)]
    assert.equal(
      colours[0][0],
      background,
      `the most frequent colour of ${file} is ${colours[0][0]}, not the page background ${background}`,
    )
    assert.ok(colours.length > 10, `${file} has ${colours.length} colours: no text was drawn`)
  })
})

describe('the view under the page', { timeout: 60_000 }, () => {
  const driven = fixture(
    () => openApp(),
    (app) => app.close(),
  )
  after(() => driven.release())

  // What shows before the page's stylesheet applies is the view's own background: with the
  // page's backgrounds taken away, the screen shows it.
  test("is the theme's background, not white", async () => {
    const { session, pid } = await driven.get()
    const { x, y, width, height } = await windowGeometry(await waitForWindow({ pid }))
    await session.execute(() => {
      for (const e of [document.documentElement, document.body])
        e.style.setProperty('background', 'transparent', 'important')
      document.getElementById('root').style.setProperty('visibility', 'hidden', 'important')
    })
    let middle = null
    await waitFor(
      () => {
        const shot = decodePng(execFileSync('import', ['-window', 'root', 'png24:-'], { maxBuffer: 64 << 20 }))
        middle = pixelHex(shot, x + Math.round(width / 2), y + Math.round(height / 2))
        return middle === '#17130e'
      },
      { timeout: 3000, interval: 200, what: "the view's background in the middle of the window" },
    ).catch(() => {})
    assert.equal(middle, '#17130e')
  })
})

describe('the binary on its own', { timeout: 60_000 }, () => {
  const started = []
  after(async () => {
    for (const child of started) await child.stop()
  })
  const launch = (options) => {
    const child = launchApp(options)
    started.push(child)
    return child
  }

  test('closing the window ends the process with exit code 0', async () => {
    const app = launch()
    const win = await waitForWindow({ pid: app.pid })
    // Close once the web view's processes run, as a user would close a window showing its page.
    await waitFor(() => descendants(app.pid).length >= 2, {
      timeout: 10_000,
      what: "the web view's processes to start",
    })
    const helpers = descendants(app.pid)
    await requestClose(win)
    const exit = await app.waitExit(5000, 'the application to exit after its window was asked to close')
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, `stderr: ${app.stderr}`)
    const { lingering } = await reap(helpers, { grace: 3000 })
    assert.deepEqual(lingering, [], 'processes of the web view outlived the application by 3 s')
  })

  // A display number with no server behind it.
  const deadDisplay = () => {
    for (let n = 90; n < 200; n++) {
      if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return `:${n}`
    }
    throw new Error('no unused display number from :90 to :199')
  }
  const failures = [
    { name: 'a display that does not exist', env: () => ({ DISPLAY: deadDisplay() }) },
    { name: 'no display at all', env: () => ({ DISPLAY: undefined, WAYLAND_DISPLAY: undefined }) },
  ]
  for (const f of failures) {
    test(`a start-up failure (${f.name}) exits with 101 and one line on stderr`, async () => {
      const app = launch({ envChanges: f.env() })
      const exit = await app.waitExit(10_000, `the application to give up on ${f.name}`)
      assert.equal(exit.code, 101, `exit ${JSON.stringify(exit)}; stderr: ${app.stderr}`)
      const lines = app.stderr.replace(/\n$/, '').split('\n')
      assert.equal(lines.length, 1, `stderr should be one line, got:\n${app.stderr}`)
      assert.match(lines[0], /display/i)
    })
  }
})
