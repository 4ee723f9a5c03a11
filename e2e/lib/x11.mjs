// The X side of the application window, through lib/xwin.py (libX11 via ctypes): find the window
// of a process, read its geometry, ask it to close as a window manager would, move the pointer.
import { execFile } from 'node:child_process'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { E2E_DIR } from './session.mjs'
import { waitFor } from './wait.mjs'

const XWIN = path.join(E2E_DIR, 'lib', 'xwin.py')
// The system's interpreter when there is one: it starts faster than a version manager's shim.
const PYTHON = process.env.TARVO_PYTHON || (existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3')

function xwin(...args) {
  return new Promise((resolve, reject) => {
    execFile(PYTHON, ['-I', XWIN, ...args.map(String)], { timeout: 5000 }, (err, stdout, stderr) => {
      if (err) {
        const why = err.killed ? 'no answer within 5000 ms' : stderr.trim() || err.message
        reject(new Error(`xwin.py ${args.join(' ')}: ${why}`))
      } else {
        resolve(stdout.trim())
      }
    })
  })
}

/** Ids of the mapped top-level windows of process `pid`, with exactly this title when given. */
export async function findWindows({ pid, title } = {}) {
  const args = ['find']
  if (pid !== undefined) args.push('--pid', pid)
  if (title !== undefined) args.push('--name', title)
  const out = await xwin(...args)
  return out ? out.split('\n').map(Number) : []
}

/** Waits for the one mapped window of `pid` titled `title` and returns its id. */
export async function waitForWindow({ pid, title = 'TarvoLink', timeout = 10_000 } = {}) {
  const found = await waitFor(
    async () => {
      const ids = await findWindows({ pid, title })
      return ids.length ? ids : null
    },
    { timeout, interval: 100, what: `a mapped X window titled "${title}" of process ${pid}` },
  )
  if (found.length !== 1)
    throw new Error(`process ${pid} has ${found.length} windows titled "${title}": ${found.join(', ')}`)
  return found[0]
}

/** The window's { x, y, width, height } on the root window. */
export async function windowGeometry(id) {
  const [x, y, width, height] = (await xwin('geometry', id)).split(' ').map(Number)
  return { x, y, width, height }
}

/** Asks the window to close: a WM_PROTOCOLS ClientMessage with WM_DELETE_WINDOW. */
export function requestClose(id) {
  return xwin('close', id)
}

/** Moves the pointer to root-window coordinates (real X motion events follow). */
export function movePointer(x, y) {
  return xwin('pointer', x, y)
}

/** Gives the keyboard focus to window `id`, or takes it from every window when `id` is null. */
export function focusWindow(id) {
  return xwin('focus', id ?? 'none')
}

/** How many different pictures each { x, y, w, h } rectangle of the screen shows over `seconds`. */
export async function picturesOnScreen(boxes, seconds) {
  const counts = await xwin('pictures', seconds, ...boxes.flatMap((b) => [b.x, b.y, b.w, b.h]))
  return counts.split(' ').map(Number)
}

/** The screen's { width, height }. */
export async function screenSize() {
  const [width, height] = (await xwin('screen')).split(' ').map(Number)
  return { width, height }
}

/**
 * The window's state: { map: 'unmapped' | 'unviewable' | 'viewable', wm_state: 'normal' |
 * 'iconic' | 'withdrawn' | null, net_wm_state: [atom names] }. A window manager sets the last two.
 */
export async function windowState(id) {
  return JSON.parse(await xwin('state', id))
}

/** The running window manager's name, or null when none runs. */
export async function windowManager() {
  return (await xwin('wm')) || null
}

// Real input through the X server's XTest extension, with xdotool (Debian package xdotool).
function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args.map(String), { timeout: 5000 }, (err, stdout, stderr) => {
      if (err) {
        const why =
          err.code === 'ENOENT'
            ? 'xdotool is not installed (Debian package xdotool; scripts/bootstrap installs it)'
            : err.killed
              ? 'no answer within 5000 ms'
              : stderr.trim() || err.message
        reject(new Error(`xdotool ${args.join(' ')}: ${why}`))
      } else {
        resolve(stdout.trim())
      }
    })
  })
}

/** Moves the pointer to root coordinates with XTest motion, as a mouse would. */
export function pointerTo(x, y) {
  return xdotool('mousemove', Math.round(x), Math.round(y))
}

/** Presses (holds) a pointer button: 1 is the primary one. */
export function pointerDown(button = 1) {
  return xdotool('mousedown', button)
}

export function pointerUp(button = 1) {
  return xdotool('mouseup', button)
}

/**
 * Clicks `count` times at root coordinates. `hold` ms between each press and its release,
 * `gap` ms between one release and the next press (a person's double click holds the button
 * for some 60–120 ms; xdotool's own clicks hold it for none).
 */
export function clickAt(x, y, { count = 1, hold = 0, gap = 80, button = 1 } = {}) {
  const steps = ['mousemove', Math.round(x), Math.round(y)]
  for (let i = 0; i < count; i++) {
    if (i > 0) steps.push('sleep', gap / 1000)
    steps.push('mousedown', button)
    if (hold > 0) steps.push('sleep', hold / 1000)
    steps.push('mouseup', button)
  }
  return xdotool(...steps)
}

/** Presses and releases a key by its X keysym name ("Tab", "shift+Tab"), as a keyboard would. */
export function pressKey(name) {
  return xdotool('key', name)
}

/** Asks the window manager to activate the window (restoring it when iconified): _NET_ACTIVE_WINDOW. */
export function activateWindow(id) {
  return xdotool('windowactivate', id)
}

/**
 * Where the page's viewport sits on the screen, found with real pointer motion: the pointer steps
 * onto `at` (root coordinates inside the view) and the page reports where it saw it arrive.
 * Returns the root coordinates of the viewport's (0, 0).
 */
export async function locateViewport(session, at, { timeout = 5000 } = {}) {
  const step = 7
  return waitFor(
    async () => {
      await session.execute(() => {
        window.__tarvoMoves = []
        if (!window.__tarvoMoveProbe) {
          window.__tarvoMoveProbe = true
          addEventListener('mousemove', (e) => window.__tarvoMoves.push({ x: e.clientX, y: e.clientY }), true)
        }
      })
      // Two moves a known step apart: the page's pair of positions tells the offset, whatever
      // other motion it saw meanwhile. (A pointer already at the first point makes no event:
      // the next round starts from `at`, so it does.)
      await pointerTo(at.x - step, at.y - step)
      await pointerTo(at.x, at.y)
      const seen = await session
        .waitForScript(
          (d) => {
            const m = window.__tarvoMoves
            const last = m[m.length - 1]
            return last && m.some((p) => last.x - p.x === d && last.y - p.y === d) ? last : false
          },
          { timeout: 1000, what: 'the pointer motion in the page' },
          step,
        )
        .catch(() => null)
      return seen && { x: at.x - seen.x, y: at.y - seen.y }
    },
    { timeout, what: `the page to see the pointer arrive at ${at.x},${at.y}` },
  )
}

/** Asks the window manager to make the window `width` × `height`, as a user's resize would. */
export function requestSize(id, width, height) {
  return xdotool('windowsize', id, Math.round(width), Math.round(height))
}

/**
 * Gives the window this geometry ({ x, y, width, height } as `windowGeometry` reports it), as a
 * program asks its window manager to; waits until the window has it.
 */
export async function placeWindow(id, { x, y, width, height }) {
  await xdotool('windowsize', '--sync', id, Math.round(width), Math.round(height))
  await xdotool('windowmove', '--sync', id, Math.round(x), Math.round(y))
  await waitFor(
    async () => {
      const g = await windowGeometry(id)
      return g.x === x && g.y === y && g.width === width && g.height === height
    },
    { timeout: 5000, what: `window ${id} at ${x},${y}, ${width} × ${height}` },
  )
}
