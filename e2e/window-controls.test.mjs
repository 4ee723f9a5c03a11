// The window's controls as the page uses them, under a window manager (minimising, maximising and
// system moves are requests to one): the window operations the page calls, the operations the
// permission set keeps out, closing, and the drag region of a test title bar driven with real X
// pointer input.
import assert from 'node:assert/strict'
import { after, describe, test } from 'node:test'
import { launchDrivenApp } from './lib/app.mjs'
import { invoke } from './lib/bridge.mjs'
import { fixture } from './lib/fixture.mjs'
import { requireTestSession } from './lib/session.mjs'
import { holdsFor, waitFor } from './lib/wait.mjs'
import { startWindowManager } from './lib/wm.mjs'
import {
  activateWindow,
  clickAt,
  locateViewport,
  placeWindow,
  pointerDown,
  pointerTo,
  pointerUp,
  requestSize,
  screenSize,
  waitForWindow,
  windowGeometry,
  windowState,
} from './lib/x11.mjs'

requireTestSession()

const MAXIMIZED = ['_NET_WM_STATE_MAXIMIZED_VERT', '_NET_WM_STATE_MAXIMIZED_HORZ']
const isMaximized = (state) => MAXIMIZED.every((atom) => state.net_wm_state.includes(atom))

// The test title bar, in viewport coordinates: a 36 px bar marked as a drag region holding a
// button; below it a plain pad, so that no press lands on the page's own controls.
const BAR_SURFACE = { x: 100, y: 18 }
const BUTTON = { x: 360, y: 18 }
const CLOSE_BUTTON = { x: 500, y: 18 }
const PAD = { x: 600, y: 400 }

function installTestBar(session) {
  return session.execute(() => {
    document.getElementById('e2e-layer')?.remove()
    const layer = document.createElement('div')
    layer.id = 'e2e-layer'
    layer.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#1d2b3a'
    layer.innerHTML =
      '<div id="e2e-bar" data-tarvo-drag-region style="height:36px;display:flex;align-items:center;background:#5a3d22">' +
      '<button id="e2e-button" style="margin-left:300px;width:120px;height:28px">button</button>' +
      '<button id="e2e-close" style="margin-left:20px;width:80px;height:28px">close</button></div>' +
      '<div id="e2e-pad" style="position:absolute;top:36px;left:0;right:0;bottom:0"></div>'
    document.body.append(layer)
    // As the page's own close button does it.
    layer
      .querySelector('#e2e-close')
      .addEventListener('click', () => window.__TARVO__.invoke('window_close', { label: 'main' }))
    window.__e2eEvents = []
    if (!window.__e2eLogging) {
      window.__e2eLogging = true
      for (const type of ['pointerdown', 'pointerup', 'click']) {
        addEventListener(type, (e) => window.__e2eEvents.push({ type, target: e.target.id, detail: e.detail }), true)
      }
    }
  })
}

const pageEvents = (session) => session.execute(() => window.__e2eEvents)
const clearPageEvents = (session) => session.execute(() => (window.__e2eEvents = []))
const at = (origin, p) => ({ x: origin.x + p.x, y: origin.y + p.y })

describe('the window controls, under a window manager', { timeout: 120_000 }, () => {
  const wm = fixture(
    () => startWindowManager(),
    (w) => w.stop(),
  )
  const driven = fixture(
    async () => {
      await wm.get()
      const app = await launchDrivenApp()
      try {
        app.window = await waitForWindow({ pid: app.pid })
        app.home = await windowGeometry(app.window) // where each test puts the window back
      } catch (err) {
        await app.close()
        throw err
      }
      return app
    },
    (app) => app.close(),
  )
  after(async () => {
    try {
      await driven.release()
    } finally {
      await wm.release()
    }
  })

  const geometryAndState = async (app) => ({
    ...(await windowGeometry(app.window)),
    state: await windowState(app.window),
  })

  /** Holds for half a second that the window stays at `before` (its geometry) and not maximised. */
  const staysAt = (app, before) =>
    holdsFor(
      async () => {
        const now = await geometryAndState(app)
        const { state, ...g } = now
        return !isMaximized(state) && JSON.stringify(g) === JSON.stringify(before) && now
      },
      { duration: 500, what: `the window at ${JSON.stringify(before)}, not maximised` },
    )

  /** Brings the window back to shown and not maximised, whatever the test before left; its geometry. */
  async function normalWindow(app) {
    let now = await geometryAndState(app)
    if (now.state.wm_state === 'iconic') {
      await activateWindow(app.window)
      now = await waitFor(
        async () => {
          const g = await geometryAndState(app)
          return g.state.map === 'viewable' && g
        },
        { timeout: 5000, what: 'the window to be shown again' },
      )
    }
    if (isMaximized(now.state)) {
      await invoke(app.session, 'window_toggle_maximize', { label: 'main' })
      now = await waitFor(
        async () => {
          const g = await geometryAndState(app)
          return !isMaximized(g.state) && g
        },
        { timeout: 5000, what: 'the window to be restored from maximised' },
      )
    }
    const { state, ...geometry } = now
    return geometry
  }

  /** A point of the plain pad that is on the screen, wherever the window is. */
  async function padPoint(geometry) {
    const screen = await screenSize()
    const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v))
    return {
      x: clamp(
        geometry.x + PAD.x,
        Math.max(geometry.x, 0) + 10,
        Math.min(geometry.x + geometry.width, screen.width) - 10,
      ),
      y: clamp(
        geometry.y + PAD.y,
        Math.max(geometry.y + 60, 0) + 10,
        Math.min(geometry.y + geometry.height, screen.height) - 10,
      ),
    }
  }

  /**
   * Clicks the plain pad until the page is seen to get a click there and the window stays put
   * while the pointer moves. A click ends a system move the window manager may still be waiting
   * to finish (it moves the window with the pointer meanwhile), and releases a press the page may
   * still take for held. Returns where the window and the viewport are then.
   */
  async function settlePointer(app) {
    return waitFor(
      async () => {
        const pad = await padPoint(await windowGeometry(app.window))
        await clearPageEvents(app.session)
        await clickAt(pad.x, pad.y)
        const seen = await app.session
          .waitForScript(() => window.__e2eEvents.some((e) => e.type === 'pointerup'), {
            timeout: 1000,
            what: 'a click on the pad',
          })
          .catch(() => false)
        if (!seen) return null
        // What the page still had to ask of the host has been asked once a later call is answered.
        await invoke(app.session, 'app_version')
        const geometry = await windowGeometry(app.window)
        const origin = await locateViewport(app.session, await padPoint(geometry), { timeout: 2000 }).catch(() => null)
        if (!origin || JSON.stringify(await windowGeometry(app.window)) !== JSON.stringify(geometry)) return null
        await clearPageEvents(app.session)
        return { geometry, origin }
      },
      {
        timeout: 20_000,
        interval: 0,
        what: 'a click on the pad that the page sees, and the window to stay put under the pointer',
      },
    )
  }

  /**
   * A fresh test bar in a shown, not maximised window at the place it first had, with the pointer
   * settled; where the window and the viewport are.
   */
  async function prepareBar(app) {
    await normalWindow(app)
    await installTestBar(app.session)
    let settled = await settlePointer(app)
    if (JSON.stringify(settled.geometry) !== JSON.stringify(app.home)) {
      await placeWindow(app.window, app.home)
      settled = await settlePointer(app)
    }
    assert.deepEqual(settled.geometry, app.home, 'the window is not back at its first place')
    return settled
  }

  /** Waits for the window to be maximised to the whole screen, or to have exactly `geometry`. */
  async function waitForWindowShape(app, expected, what, { timeout = 5000 } = {}) {
    let last
    try {
      return await waitFor(
        async () => {
          last = await geometryAndState(app)
          const { state, ...g } = last
          if (expected === 'maximized') {
            const screen = await screenSize()
            return (
              isMaximized(state) &&
              g.x === 0 &&
              g.y === 0 &&
              g.width === screen.width &&
              g.height === screen.height &&
              last
            )
          }
          return !isMaximized(state) && JSON.stringify(g) === JSON.stringify(expected) && last
        },
        { timeout, what },
      )
    } catch (err) {
      err.message += `; last seen: ${JSON.stringify(last)}`
      throw err
    }
  }

  /** Presses on the bar's own surface and moves the pointer by (dx, dy) in steps, still holding it. */
  async function dragBar(app, origin, dx, dy) {
    const start = at(origin, BAR_SURFACE)
    await pointerTo(start.x, start.y)
    await pointerDown()
    await app.session.waitForScript(() => window.__e2eEvents.some((e) => e.type === 'pointerdown'), {
      timeout: 5000,
      what: 'the page to see the press on the bar',
    })
    // Paced like a hand: the move request reaches the window manager while the pointer travels.
    const steps = 10
    for (let i = 1; i <= steps; i++) {
      await pointerTo(start.x + (dx * i) / steps, start.y + (dy * i) / steps)
    }
  }

  test('window_toggle_maximize maximises the window to the screen and restores it', async () => {
    const app = await driven.get()
    const before = await normalWindow(app)
    const screen = await screenSize()

    assert.deepEqual(await invoke(app.session, 'window_toggle_maximize', { label: 'main' }), { ok: null })
    await waitForWindowShape(app, 'maximized', 'the window to fill the screen')
    assert.equal(await app.session.execute(() => innerWidth), screen.width, 'the page is not as wide as the screen')

    assert.deepEqual(await invoke(app.session, 'window_toggle_maximize', { label: 'main' }), { ok: null })
    await waitForWindowShape(app, before, `the window back at ${JSON.stringify(before)}`)
    assert.deepEqual(await app.session.execute(() => ({ width: innerWidth, height: innerHeight })), {
      width: 1200,
      height: 800,
    })
  })

  test('the window cannot be made smaller than 900 × 600 inside', async () => {
    const app = await driven.get()
    const before = await normalWindow(app)
    const inner = () => app.session.execute(() => ({ width: innerWidth, height: innerHeight }))
    try {
      await requestSize(app.window, 300, 200)
      // The window manager settles on the smallest size the window allows.
      await waitFor(async () => (await inner()).width < 1200, {
        timeout: 5000,
        what: 'the window to follow the resize',
      })
      const settled = await waitFor(
        async () => {
          const a = await inner()
          await new Promise((r) => setTimeout(r, 300))
          const b = await inner()
          return a.width === b.width && a.height === b.height && b
        },
        { timeout: 5000, what: 'the window size to settle' },
      )
      assert.deepEqual(settled, { width: 900, height: 600 })
    } finally {
      await placeWindow(app.window, before)
    }
  })

  test('window_minimize iconifies the window, and it comes back as it was', async () => {
    const app = await driven.get()
    const before = await normalWindow(app)

    assert.deepEqual(await invoke(app.session, 'window_minimize', { label: 'main' }), { ok: null })
    const state = await waitFor(
      async () => {
        const s = await windowState(app.window)
        return s.wm_state === 'iconic' && s
      },
      { timeout: 5000, what: 'the window to be iconified' },
    )
    assert.equal(state.map, 'unmapped')
    assert.ok(state.net_wm_state.includes('_NET_WM_STATE_HIDDEN'), JSON.stringify(state))

    // Restored as a task bar would restore it: the same window, the same page, still answering.
    await activateWindow(app.window)
    await waitFor(async () => (await windowState(app.window)).map === 'viewable', {
      timeout: 5000,
      what: 'the window to be shown again',
    })
    assert.deepEqual(await windowGeometry(app.window), before)
    assert.deepEqual(await invoke(app.session, 'app_version'), { ok: '0.1.3' })
  })

  const refused = [
    { command: 'window_set_size', args: { label: 'main', width: 100, height: 100 } },
    { command: 'window_maximize', args: { label: 'main' } },
    { command: 'window_maximize', args: undefined },
  ]
  for (const c of refused) {
    test(`${c.command} ${c.args ? 'with arguments' : 'without arguments'} is refused by the permission set and the window stays as it is`, async () => {
      const app = await driven.get()
      const before = await normalWindow(app)
      const inner = () => app.session.execute(() => ({ width: innerWidth, height: innerHeight }))
      const innerBefore = await inner()

      assert.deepEqual(await invoke(app.session, c.command, c.args), {
        err: `Command ${c.command} not allowed by ACL`,
        type: 'string',
      })
      // A refused call has already had its effect, if any, by the time the answer is back; the
      // window manager gets a moment more.
      await staysAt(app, before)
      assert.deepEqual(await inner(), innerBefore)
    })
  }

  /**
   * Double-clicks the bar's surface, each press held as a hand holds it, until the window takes
   * `expected` ('maximized' or a geometry). The first press asks the window manager for a system
   * move, and the second counts only if the page gets it, which it does when that move had begun
   * before the first release (the release then ends it). On a loaded machine the page can get the
   * presses so late that the move begins after that release and takes the second press for its
   * own: a person then double-clicks again, and so does this, three times at most.
   * Returns the window's geometry just before the double click that worked.
   */
  async function doubleClickBar(app, expected, what) {
    for (let attempt = 1; ; attempt++) {
      const { geometry, origin } = await settlePointer(app)
      const bar = at(origin, BAR_SURFACE)
      await clickAt(bar.x, bar.y, { count: 2, hold: 80, gap: 80 })
      try {
        await waitForWindowShape(app, expected, what, { timeout: 2000 })
        return geometry
      } catch (err) {
        if (attempt === 3) throw err
      }
    }
  }

  test('a double click on the title bar maximises the window, and another restores it', async () => {
    const app = await driven.get()
    await prepareBar(app)

    const before = await doubleClickBar(
      app,
      'maximized',
      'the window to fill the screen after a double click on the bar',
    )
    // The page laid out and painted at its new size before the next presses.
    const screen = await screenSize()
    await app.session.waitForScript(
      (w) => innerWidth === w,
      { timeout: 5000, what: "the page to take the screen's width" },
      screen.width,
    )
    await app.session.executeAsync(
      () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
    )

    await doubleClickBar(app, before, `the window back at ${JSON.stringify(before)} after a second double click`)
  })

  test('a press on a button in the title bar neither moves nor maximises the window', async () => {
    const app = await driven.get()
    const { geometry: before, origin } = await prepareBar(app)
    const button = at(origin, BUTTON)

    // A double click on it, then a press on it moved away while held, as a drag would start.
    await clickAt(button.x, button.y, { count: 2 })
    await app.session.waitForScript(
      () => window.__e2eEvents.filter((e) => e.type === 'click' && e.target === 'e2e-button').length === 2,
      { timeout: 5000, what: 'the page to see the two clicks on the button' },
    )
    await pointerDown()
    for (let i = 1; i <= 5; i++) await pointerTo(button.x + i * 12, button.y + i * 8)
    await pointerUp()
    const presses = await app.session.waitForScript(
      () => {
        const ev = window.__e2eEvents
        return ev.filter((e) => e.type === 'pointerup').length === 3 && ev.filter((e) => e.type === 'pointerdown')
      },
      { timeout: 5000, what: 'the page to see the third press and its release' },
    )
    assert.deepEqual(
      presses.map((e) => e.target),
      ['e2e-button', 'e2e-button', 'e2e-button'],
    )
    assert.deepEqual(
      presses.slice(0, 2).map((e) => e.detail),
      [1, 2],
    )

    // Anything the presses asked of the host has been done once a later call is answered.
    await invoke(app.session, 'app_version')
    await staysAt(app, before)
  })

  test('a press and move on the title bar moves the window with the pointer', async () => {
    const app = await driven.get()
    const { geometry: before, origin } = await prepareBar(app)
    const [dx, dy] = [100, 50]

    try {
      await dragBar(app, origin, dx, dy)
      await waitForWindowShape(
        app,
        { ...before, x: before.x + dx, y: before.y + dy },
        `the window moved by ${dx},${dy}`,
      )
    } finally {
      await pointerUp()
    }
    assert.deepEqual(
      await app.session.execute(() => window.__e2eEvents.filter((e) => e.type === 'pointerdown').map((e) => e.target)),
      ['e2e-bar'],
    )
  })

  // The window manager takes the pointer for a system move, so the view never sees the release of
  // the press that started it: the host hands the view that release where the press was as the move
  // begins, so the page sees a whole click on the bar (as for a press released before any move).
  // Without it the page takes the next press for one it already has: no pointerup for the press on
  // the bar, no pointerdown for the next one (mousedown and click still come).
  test('after the window was moved, the page gets a pointerup for that press and a pointerdown for the next', async () => {
    const app = await driven.get()
    const { origin } = await prepareBar(app)
    try {
      await dragBar(app, origin, 60, 30)
    } finally {
      await pointerUp()
    }
    const moved = await locateViewport(app.session, { x: origin.x + 60 + PAD.x, y: origin.y + 30 + PAD.y })
    const button = at(moved, BUTTON)
    await clickAt(button.x, button.y, { hold: 80 })
    await app.session.waitForScript(
      () => window.__e2eEvents.some((e) => e.type === 'click' && e.target === 'e2e-button'),
      { timeout: 5000, what: 'the page to see the click on the button' },
    )
    assert.deepEqual(
      (await pageEvents(app.session)).map((e) => `${e.type} ${e.target}`),
      [
        'pointerdown e2e-bar',
        'pointerup e2e-bar',
        'click e2e-bar',
        'pointerdown e2e-button',
        'pointerup e2e-button',
        'click e2e-button',
      ],
    )
  })

  test('a click on the title bar released before the move could begin leaves the window where it is', {}, async () => {
    const app = await driven.get()
    const { geometry: before, origin } = await prepareBar(app)
    const bar = at(origin, BAR_SURFACE)
    await clickAt(bar.x, bar.y) // pressed and released at once
    await app.session.waitForScript(() => window.__e2eEvents.some((e) => e.type === 'pointerup'), {
      timeout: 5000,
      what: 'the page to see the click on the bar',
    })
    await invoke(app.session, 'app_version') // the move the press asked for has been asked for
    for (let i = 1; i <= 5; i++) await pointerTo(bar.x + i * 20, bar.y + i * 20)
    await holdsFor(async () => JSON.stringify(await windowGeometry(app.window)) === JSON.stringify(before), {
      duration: 500,
      what: `the window at ${JSON.stringify(before)} while the pointer moves with no button held`,
    })
  })

  test("the page's close button (window_close) ends the process with exit code 0", async () => {
    const app = await driven.get()
    const { origin } = await prepareBar(app)
    const close = at(origin, CLOSE_BUTTON)
    await clickAt(close.x, close.y, { hold: 80 })
    const exit = await app.child.waitExit(10_000, 'the application to end after window_close')
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, `stderr: ${app.child.stderr}`)
    await driven.release() // a later test gets a new application
  })
})
