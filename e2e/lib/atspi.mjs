// What assistive technology sees: an accessibility bus in the test session (the test session's
// own bus starts nothing on demand, so the bus launcher is started here) and the tree of one
// process, read over AT-SPI with Debian's python3-pyatspi (lib/atspi.py).
import { execFile } from 'node:child_process'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { Child } from './process.mjs'
import { waitFor } from './wait.mjs'

const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'atspi.py')
const PYTHON = process.env.TARVO_PYTHON || '/usr/bin/python3'

/** Starts the accessibility bus; `stop()` ends it and the registry it started, by PID. */
export async function startAccessibilityBus() {
  // Its output goes nowhere: the bus daemon it starts would hold a pipe of ours open.
  const launcher = new Child('at-spi-bus-launcher', 'sh', [
    '-c',
    'exec /usr/libexec/at-spi-bus-launcher >/dev/null 2>&1',
  ])
  await waitFor(
    () =>
      new Promise((resolve) =>
        execFile(
          'gdbus',
          [
            'call',
            '--session',
            '--dest',
            'org.a11y.Bus',
            '--object-path',
            '/org/a11y/bus',
            '--method',
            'org.a11y.Bus.GetAddress',
          ],
          (err) => resolve(!err),
        ),
      ),
    { timeout: 10_000, what: 'the accessibility bus (org.a11y.Bus)' },
  )
  return { stop: () => launcher.stop() }
}

/** The environment changes that let a program under test speak to the accessibility bus. */
export const ACCESSIBLE = { NO_AT_BRIDGE: undefined, GTK_A11Y: undefined }

/**
 * The accessible tree of process `pid`: `{ name, windows: [{ role, name }], nodes: [{ role,
 * name, text }] }`, or null when no application of that process is on the bus.
 */
export function accessibleTree(pid) {
  return new Promise((resolve, reject) =>
    execFile(
      PYTHON,
      [SCRIPT, String(pid)],
      { encoding: 'utf8', timeout: 60_000, maxBuffer: 64 << 20 },
      (err, out, errText) =>
        err ? reject(new Error(`atspi.py: ${err.message}\n${errText}`)) : resolve(JSON.parse(out)),
    ),
  )
}
