// A small W3C WebDriver client over fetch, and the WebKitWebDriver process it talks to.
// Only the commands the tests use are here; any other one is `session.command(method, path, body)`.
import { writeFileSync } from 'node:fs'
import net from 'node:net'
import { Child } from './process.mjs'
import { waitFor } from './wait.mjs'

export const DRIVER_BINARY = process.env.TARVO_WEBDRIVER || 'WebKitWebDriver'
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf'

export class WebDriverError extends Error {
  name = 'WebDriverError'
  constructor(code, message) {
    super(message)
    this.code = code // the W3C error code, e.g. "no such element"
  }
}

/** One request to the driver; returns the reply's `value` or throws a WebDriverError. */
async function request(base, method, path, body, timeout) {
  let res
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    })
  } catch (err) {
    const why = err.name === 'TimeoutError' ? `no answer within ${timeout} ms` : (err.cause?.message ?? err.message)
    throw new WebDriverError('no answer', `WebDriver ${method} ${path}: ${why}`)
  }
  const text = await res.text()
  let reply
  try {
    reply = JSON.parse(text)
  } catch {
    throw new WebDriverError(
      'invalid reply',
      `WebDriver ${method} ${path}: HTTP ${res.status}, not JSON: ${text.slice(0, 300)}`,
    )
  }
  const value = reply?.value
  if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    const code = value?.error ?? `HTTP ${res.status}`
    throw new WebDriverError(code, `WebDriver ${method} ${path}: ${code}: ${value?.message ?? text.slice(0, 300)}`)
  }
  return value
}

/** A free TCP port on 127.0.0.1 (free when asked; the caller retries if it is taken meanwhile). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

/** A running WebKitWebDriver on a loopback port. */
export class Driver {
  /** `env` is the driver's environment, which it hands on to the application it launches. */
  static async start({ env = process.env, readyTimeout = 10_000, attempts = 3 } = {}) {
    let lastError
    for (let i = 0; i < attempts; i++) {
      const port = await freePort()
      const child = new Child('WebKitWebDriver', DRIVER_BINARY, [`--port=${port}`, '--host=127.0.0.1'], { env })
      const driver = new Driver(child, `http://127.0.0.1:${port}`)
      try {
        await waitFor(
          async () => {
            if (!child.running) {
              const why = child.exit.error
                ? child.exit.error.message
                : `exit code ${child.exit.code}, signal ${child.exit.signal}`
              throw new Error(`${DRIVER_BINARY} ended before it was ready (${why})${child.stderrTail()}`)
            }
            try {
              return (await request(driver.url, 'GET', '/status', undefined, 1000))?.ready === true
            } catch {
              return false // not listening yet
            }
          },
          { timeout: readyTimeout, interval: 50, what: `${DRIVER_BINARY} on port ${port} to report ready at /status` },
        )
        return driver
      } catch (err) {
        lastError = err
        await child.stop()
        if (child.exit?.error?.code === 'ENOENT') {
          throw new Error(
            `${DRIVER_BINARY} is not installed (Debian package webkit2gtk-driver; scripts/bootstrap installs it)`,
          )
        }
      }
    }
    throw lastError
  }

  constructor(child, url) {
    this.child = child
    this.url = url
  }

  get pid() {
    return this.child.pid
  }

  /** Creates a session with these capabilities (the `alwaysMatch` object). */
  async newSession(alwaysMatch, { timeout = 30_000 } = {}) {
    let value
    try {
      value = await request(this.url, 'POST', '/session', { capabilities: { alwaysMatch } }, timeout)
    } catch (err) {
      err.message += this.child.stderrTail()
      throw err
    }
    return new Session(this, value.sessionId, value.capabilities)
  }

  async stop() {
    await this.child.stop()
  }
}

const asScript = (fn) => (typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn)

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver
    this.id = id
    this.capabilities = capabilities
    this.deleted = false
  }

  /** Any session command: `path` is relative to /session/{id}. */
  command(method, path, body, { timeout = 30_000 } = {}) {
    return request(this.driver.url, method, `/session/${this.id}${path}`, body, timeout)
  }

  /**
   * Runs a script in the page and returns its result. `fn` is a function (called with `args`)
   * or the body of one (reading `arguments`). Elements may be passed and are returned as Element.
   */
  async execute(fn, ...args) {
    return this.#wrap(await this.command('POST', '/execute/sync', { script: asScript(fn), args }))
  }

  /**
   * Runs an asynchronous script. A function may return a promise: its value is returned, its
   * rejection thrown here. A string is sent as it is and must call arguments[arguments.length - 1].
   */
  async executeAsync(fn, ...args) {
    if (typeof fn === 'string') return this.#wrap(await this.command('POST', '/execute/async', { script: fn, args }))
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: true, value }), (e) => done({ ok: false, error: String(e && e.stack || e) }));`
    const reply = await this.command('POST', '/execute/async', { script, args })
    if (!reply?.ok) throw new Error(`page script failed: ${reply?.error}`)
    return this.#wrap(reply.value)
  }

  /** Polls a page expression until it is truthy; returns its value. */
  waitForScript(fn, { timeout = 10_000, what = `the page script ${String(fn).slice(0, 80)} to hold` } = {}, ...args) {
    return waitFor(() => this.execute(fn, ...args), { timeout, what })
  }

  /** The first element matching `selector` whose text is exactly `text`, or null. */
  byText(selector, text) {
    return this.execute(
      (sel, wanted) => Array.from(document.querySelectorAll(sel)).find((e) => e.textContent.trim() === wanted) ?? null,
      selector,
      text,
    )
  }

  /** The same, once there is one. */
  waitForText(selector, text, { timeout = 15_000 } = {}) {
    return waitFor(() => this.byText(selector, text), { timeout, what: `${selector} reading "${text}"` })
  }

  #wrap(value) {
    if (Array.isArray(value)) return value.map((v) => this.#wrap(v))
    if (value && typeof value === 'object') {
      if (typeof value[ELEMENT_KEY] === 'string') return new Element(this, value[ELEMENT_KEY])
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, this.#wrap(v)]))
    }
    return value
  }

  /** The first element matching the CSS selector; throws a WebDriverError "no such element". */
  async find(selector) {
    return new Element(
      this,
      (await this.command('POST', '/element', { using: 'css selector', value: selector }))[ELEMENT_KEY],
    )
  }

  async findAll(selector) {
    const found = await this.command('POST', '/elements', { using: 'css selector', value: selector })
    return found.map((e) => new Element(this, e[ELEMENT_KEY]))
  }

  /** Waits until an element matches the selector and returns it. */
  waitForElement(selector, { timeout = 10_000 } = {}) {
    return waitFor(
      async () => {
        try {
          return await this.find(selector)
        } catch (err) {
          if (err.code === 'no such element') return null
          throw err
        }
      },
      { timeout, what: `an element matching ${selector}` },
    )
  }

  url() {
    return this.command('GET', '/url')
  }

  title() {
    return this.command('GET', '/title')
  }

  /** The top-level window's rectangle as the driver reports it: { x, y, width, height }. */
  windowRect() {
    return this.command('GET', '/window/rect')
  }

  /** Sends W3C input actions (an array of input sources). */
  actions(sources) {
    return this.command('POST', '/actions', { actions: sources })
  }

  releaseActions() {
    return this.command('DELETE', '/actions')
  }

  /** Types text into the focused element with key actions ("\uE007" is Enter, "\uE003" Backspace). */
  keys(text) {
    const chars = [...text]
    return this.actions([
      {
        type: 'key',
        id: 'keyboard',
        actions: chars.flatMap((value) => [
          { type: 'keyDown', value },
          { type: 'keyUp', value },
        ]),
      },
    ])
  }

  /** Moves the pointer to viewport coordinates and clicks there. */
  clickAt(x, y, { button = 0 } = {}) {
    return this.actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(x), y: Math.round(y) },
          { type: 'pointerDown', button },
          { type: 'pointerUp', button },
        ],
      },
    ])
  }

  /** A PNG of the viewport; written to `file` when given. */
  async screenshot(file) {
    const png = Buffer.from(await this.command('GET', '/screenshot'), 'base64')
    if (file) writeFileSync(file, png)
    return png
  }

  /** Ends the session. The driver then closes the application's window. */
  async delete() {
    if (this.deleted) return
    this.deleted = true
    await this.command('DELETE', '', undefined, { timeout: 10_000 })
  }
}

export class Element {
  constructor(session, id) {
    this.session = session
    this.id = id
  }

  /** How an element travels as a script argument. */
  toJSON() {
    return { [ELEMENT_KEY]: this.id }
  }

  #cmd(method, path, body) {
    return this.session.command(method, `/element/${this.id}${path}`, body)
  }

  click() {
    return this.#cmd('POST', '/click', {})
  }

  /** Focuses the element and types the text into it. */
  type(text) {
    return this.#cmd('POST', '/value', { text })
  }

  clear() {
    return this.#cmd('POST', '/clear', {})
  }

  text() {
    return this.#cmd('GET', '/text')
  }

  attribute(name) {
    return this.#cmd('GET', `/attribute/${encodeURIComponent(name)}`)
  }

  property(name) {
    return this.#cmd('GET', `/property/${encodeURIComponent(name)}`)
  }

  rect() {
    return this.#cmd('GET', '/rect')
  }

  async screenshot(file) {
    const png = Buffer.from(await this.#cmd('GET', '/screenshot'), 'base64')
    if (file) writeFileSync(file, png)
    return png
  }
}
