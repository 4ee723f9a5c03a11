// A headless Wayland compositor for the tests: weston's headless backend with the pixman renderer
// (so clients get frame callbacks and draw), one output of the given pixel size whose reported
// physical size is set by a small module of ours (weston-output-size.c, built on first use).
// It runs with --debug, which is what lets weston-screenshooter read back what the compositor
// shows: the pixels of the output, not the engine's own idea of them.
import { execFile, execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import { promisify } from 'node:util'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { decodePng } from './png.mjs'
import { Child } from './process.mjs'
import { waitFor } from './wait.mjs'

const LIB_DIR = path.dirname(fileURLToPath(import.meta.url))
const MODULE_SOURCE = path.join(LIB_DIR, 'weston-output-size.c')

function buildModule() {
  const root = process.env.TARVO_SESSION_ROOT
  if (!root) throw new Error('the Wayland tests run inside scripts/with-test-session')
  const module = path.join(root, 'weston-output-size.so')
  if (existsSync(module) && statSync(module).mtimeMs >= statSync(MODULE_SOURCE).mtimeMs) return module
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'libweston-10'], { encoding: 'utf8' }).trim()
  execFileSync('cc', ['-shared', '-fPIC', '-o', module, MODULE_SOURCE, ...flags.split(/\s+/)], { stdio: 'pipe' })
  return module
}

let instances = 0

/**
 * Starts weston on a socket of its own in $XDG_RUNTIME_DIR. `mm` is the output's reported
 * physical size, `[width, height]` in millimetres ([0, 0]: none). Resolves with
 * `{ display, log(), screenshot(), stop() }`: the name for WAYLAND_DISPLAY, weston's output so far,
 * the output's pixels (`png`, its bytes, and the decoded picture).
 */
export async function startWeston({ width = 1920, height = 1080, scale = 1, mm }) {
  const runtime = process.env.XDG_RUNTIME_DIR
  if (!runtime) throw new Error('XDG_RUNTIME_DIR is not set: run inside scripts/with-test-session')
  const display = `tarvo-wayland-${process.pid}-${++instances}`
  const log = path.join(path.dirname(runtime), `weston-${display}.log`)
  // Its output goes to a file: the shell's helper clients inherit it, and a pipe they hold open
  // would keep weston's end from being seen.
  const child = new Child(
    'weston',
    'sh',
    [
      '-c',
      'exec "$@" >"$WESTON_LOG" 2>&1',
      'weston',
      'weston',
      '--backend=headless-backend.so',
      '--use-pixman',
      `--width=${width}`,
      `--height=${height}`,
      `--scale=${scale}`,
      `--socket=${display}`,
      '--no-config',
      '--debug',
      `--modules=${buildModule()}`,
    ],
    { env: { ...process.env, TARVO_OUTPUT_MM: `${mm[0]}x${mm[1]}`, WESTON_LOG: log } },
  )
  const logText = () => (existsSync(log) ? readFileSync(log, 'utf8') : '')
  const socket = path.join(runtime, display)
  try {
    // Ready for clients once the socket is there and the module has set the outputs' size.
    await waitFor(
      () => {
        if (!child.running) throw new Error(`weston ended (code ${child.exit.code}):\n${logText()}`)
        return existsSync(socket) && logText().includes('weston-output-size.so')
      },
      { timeout: 10_000, what: `weston's socket ${socket}` },
    )
  } catch (err) {
    await child.stop()
    throw err
  }
  const screenshot = async () => {
    // The client writes wayland-screenshot-<time>.png into its working folder.
    const dir = mkdtempSync(path.join(path.dirname(runtime), 'weston-shot-'))
    try {
      await promisify(execFile)('weston-screenshooter', [], {
        cwd: dir,
        env: { ...process.env, WAYLAND_DISPLAY: display },
        timeout: 10_000,
      })
      const [file] = readdirSync(dir).filter((f) => f.endsWith('.png'))
      if (!file) throw new Error('weston-screenshooter wrote no picture')
      const png = readFileSync(path.join(dir, file))
      return { png, ...decodePng(png) }
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  }
  return { display, log: logText, screenshot, stop: () => child.stop() }
}
