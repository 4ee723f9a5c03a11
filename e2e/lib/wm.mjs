// A window manager for the tests that need one: minimising, maximising and system moves are
// requests to the window manager, and the test session's bare X server has none. Openbox is small,
// follows the window-manager hints that GTK uses, and runs without a session or a panel.
import { Child } from './process.mjs'
import { requireTestSession } from './session.mjs'
import { waitFor } from './wait.mjs'
import { windowManager } from './x11.mjs'

const OPENBOX = process.env.TARVO_WM || 'openbox'

/**
 * Starts Openbox on the test session's display and waits until it manages the screen.
 * Windows mapped before it started are managed too. Always pair with `wm.stop()`, which hands the
 * windows back to the bare X server.
 */
export async function startWindowManager({ timeout = 10_000 } = {}) {
  requireTestSession()
  const running = await windowManager()
  if (running) throw new Error(`a window manager (${running}) already runs on ${process.env.DISPLAY}`)
  const child = new Child('openbox', OPENBOX, ['--sm-disable'])
  try {
    await waitFor(
      async () => {
        if (!child.running) {
          const why =
            child.exit.error?.code === 'ENOENT'
              ? `${OPENBOX} is not installed (Debian package openbox; scripts/bootstrap should install it)`
              : `it ended (code ${child.exit.code}, signal ${child.exit.signal})${child.stderrTail()}`
          throw new Error(`the window manager did not start: ${why}`)
        }
        return windowManager()
      },
      { timeout, interval: 50, what: `${OPENBOX} to manage display ${process.env.DISPLAY}` },
    )
  } catch (err) {
    await child.stop()
    throw err
  }
  return {
    child,
    async stop() {
      await child.stop()
      await waitFor(async () => !(await windowManager()), {
        timeout: 5000,
        what: 'the window manager to let go of the screen',
      })
    },
  }
}
