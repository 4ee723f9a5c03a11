// The application under test, either driven through WebKitWebDriver or launched on its own.
import { readlinkSync, realpathSync } from 'node:fs'
import net from 'node:net'
import { Child, descendants, isAlive, reap } from './process.mjs'
import { appPath, requireTestSession } from './session.mjs'
import { waitFor } from './wait.mjs'
import { Driver, freePort } from './webdriver.mjs'

const PAGE_LOAD_TIMEOUT = 15_000

function exeOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`)
  } catch {
    return null
  }
}

/**
 * Starts WebKitWebDriver and a session for the application: the driver launches the binary,
 * and the application swaps its window's view for one the driver controls, on the entry
 * document. Resolves once the page has rendered into #root. Always pair with `app.close()`.
 * `pageLoadStrategy: 'none'` keeps the driver from waiting for the engine's page load before
 * each script, for a test about what the page shows while a request of it hangs.
 */
export async function openApp({ args = [], env, readyTimeout = 15_000, pageLoadStrategy = 'normal' } = {}) {
  requireTestSession()
  const binary = appPath()
  const driver = await Driver.start({ env })
  const app = new DrivenApp(driver, binary)
  try {
    app.session = await driver.newSession({
      'webkitgtk:browserOptions': { binary, args },
      pageLoadStrategy,
      // The driver waits for page loads before it runs a script; a load that never ends should
      // fail a test within seconds, not after the default five minutes.
      timeouts: { pageLoad: PAGE_LOAD_TIMEOUT, script: 20_000, implicit: 0 },
    })
    const real = realpathSync(binary)
    const proc = await waitFor(() => descendants(driver.pid).find((p) => exeOf(p.pid) === real), {
      timeout: 5000,
      what: `the application process under WebKitWebDriver (pid ${driver.pid})`,
    })
    app.pid = proc.pid
    app.proc = proc
    await app.session.waitForScript(
      () => document.readyState === 'complete' && (document.getElementById('root')?.childElementCount ?? 0) > 0,
      { timeout: readyTimeout, what: 'the page to finish loading and render into #root' },
    )
  } catch (err) {
    if (app.session && /timeout|no answer/.test(String(err.code))) {
      err.message += `\n(the page did not finish loading within ${PAGE_LOAD_TIMEOUT} ms)`
    }
    err.message += app.driver.child.stderrTail()
    await app.close().catch(() => {})
    throw err
  }
  return app
}

export class DrivenApp {
  constructor(driver, binary) {
    this.driver = driver
    this.binary = binary
    this.session = null
    this.pid = undefined
    this.proc = null
  }

  /**
   * Ends the session (the driver closes the window and the application quits), waits for the
   * application to end, stops the driver and whatever is left of the processes they started.
   * Returns what did not go as it should: { sessionError, appLingered, lingering }.
   */
  async close() {
    const tree = descendants(this.driver.pid)
    const report = { sessionError: null, appLingered: false, lingering: [] }
    if (this.session && !this.session.deleted) {
      try {
        await this.session.delete()
      } catch (err) {
        report.sessionError = err
      }
    }
    if (this.proc) {
      const gone = await waitFor(() => !isAlive(this.proc), { timeout: 5000, what: 'the application to quit' }).catch(
        () => false,
      )
      report.appLingered = !gone
    }
    await this.driver.stop()
    report.lingering = (await reap(tree)).lingering
    return report
  }
}

/**
 * Starts the binary itself, without a driver. `env` replaces the environment when given, and
 * `envChanges` adjusts the current one (a value of undefined removes the variable).
 */
export function launchApp({ args = [], env, envChanges = {} } = {}) {
  requireTestSession()
  const full = { ...(env ?? process.env) }
  for (const [k, v] of Object.entries(envChanges)) {
    if (v === undefined) delete full[k]
    else full[k] = v
  }
  return new Child('tarvolink', appPath(), args, { env: full })
}

/**
 * Starts the binary itself, as a `Child` of the tests (so its stdout, stderr and exit code are
 * ours), with the web inspector server on a free loopback port, and attaches WebKitWebDriver to
 * it. The application swaps its view for an automation-controlled one as under `openApp()`.
 * Resolves once the page has rendered into #root; always pair with `app.close()`.
 */
export async function launchDrivenApp({ args = [], envChanges = {}, readyTimeout = 15_000 } = {}) {
  requireTestSession()
  const port = await freePort()
  const child = launchApp({ args, envChanges: { ...envChanges, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` } })
  const app = new LaunchedApp(child)
  try {
    await waitFor(
      async () => {
        if (!child.running) {
          throw new Error(
            `the application ended (code ${child.exit.code}, signal ${child.exit.signal}) before ` +
              `its inspector server listened${child.stderrTail()}`,
          )
        }
        return canConnect(port)
      },
      { timeout: 10_000, what: `the application's inspector server on 127.0.0.1:${port}` },
    )
    app.driver = await Driver.start()
    app.session = await app.driver.newSession({
      'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${port}` },
      timeouts: { pageLoad: PAGE_LOAD_TIMEOUT, script: 20_000, implicit: 0 },
    })
    await app.session.waitForScript(
      () => document.readyState === 'complete' && (document.getElementById('root')?.childElementCount ?? 0) > 0,
      { timeout: readyTimeout, what: 'the page to finish loading and render into #root' },
    )
  } catch (err) {
    err.message += child.stderrTail()
    await app.close().catch(() => {})
    throw err
  }
  return app
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1')
    socket.once('connect', () => {
      socket.destroy()
      resolve(true)
    })
    socket.once('error', () => resolve(false))
  })
}

/** An application the tests started and drive through a WebKitWebDriver attached to it. */
export class LaunchedApp {
  constructor(child) {
    this.child = child
    this.driver = null
    this.session = null
  }

  get pid() {
    return this.child.pid
  }

  /** The application's own output so far. */
  get output() {
    return { stdout: this.child.stdout, stderr: this.child.stderr }
  }

  /**
   * Ends the session (which leaves an attached application running), stops the application and
   * then the driver by PID. Returns the application's exit ({ code, signal }): the exit it made by
   * itself if it had ended, else the one from being stopped.
   */
  async close() {
    if (this.session && !this.session.deleted && this.child.running) {
      await this.session.delete().catch(() => {})
    }
    const exit = await this.child.stop()
    if (this.driver) await this.driver.stop()
    return exit
  }
}
