// The demo gateway (dev/gateway/server.mjs) as a child process, and its control interface:
// fault rules (POST /_control/fail, POST /_control/reset, GET /_control/rules) and the request
// log (GET and DELETE /_control/requests).
import net from 'node:net'
import path from 'node:path'
import { Child } from './process.mjs'
import { GATEWAY_PORT, REPO_DIR } from './session.mjs'
import { waitFor } from './wait.mjs'

const SERVER = path.join(REPO_DIR, 'dev', 'gateway', 'server.mjs')

/** Rejects with a clear message when something already listens on 127.0.0.1:port. */
function checkPortFree(port) {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.once('error', (err) => {
      if (err.code !== 'EADDRINUSE') return reject(err)
      reject(
        new Error(
          `port ${port} on 127.0.0.1 is taken (EADDRINUSE). The dev build's page calls the demo ` +
            `gateway at http://127.0.0.1:${port}, so the tests start it there: stop whatever listens on that port ` +
            '(a `make run` left open?) and run the tests again',
        ),
      )
    })
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve()))
  })
}

/**
 * Starts the gateway on `port` (the dev build's 8787 by default; 0 picks a free one) and waits
 * for its "gateway listening on …" line. Always pair with `gateway.stop()`.
 */
export async function startGateway({ port = GATEWAY_PORT, args = [], timeout = 10_000 } = {}) {
  if (port !== 0) await checkPortFree(port)
  const child = new Child('gateway', process.execPath, [SERVER, '--port', String(port), ...args], { cwd: REPO_DIR })
  try {
    const m = await child.waitForLine(
      /^gateway listening on (http:\/\/\S+)$/m,
      timeout,
      'its "gateway listening on …" line',
    )
    return new Gateway(child, m[1])
  } catch (err) {
    await child.stop()
    throw err
  }
}

export class Gateway {
  constructor(child, url) {
    this.child = child
    this.url = url
    this.port = Number(new URL(url).port)
  }

  async #control(method, route, body) {
    let res
    try {
      res = await fetch(`${this.url}/_control/${route}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(5000),
      })
    } catch (err) {
      throw new Error(
        `gateway control ${method} /_control/${route}: ${err.name === 'TimeoutError' ? 'no answer within 5000 ms' : (err.cause?.message ?? err.message)}`,
      )
    }
    const text = await res.text()
    if (!res.ok) throw new Error(`gateway control ${method} /_control/${route}: HTTP ${res.status}: ${text}`)
    return JSON.parse(text)
  }

  /**
   * Adds a fault rule: exactly one of `path` (exact) or `prefix`, with `status`, `body`,
   * `contentType`, `delayMs`, `hang` or `drop`, and `times` to hold for that many requests only.
   * A rule for the same path replaces the earlier one.
   */
  async fail(rule) {
    return (await this.#control('POST', 'fail', rule)).rules
  }

  /** Removes every rule and releases the requests held by `hang`. */
  reset() {
    return this.#control('POST', 'reset')
  }

  async rules() {
    return (await this.#control('GET', 'rules')).rules
  }

  /** The request log, oldest first: { at, method, url, origin, keyPresent, client, accept, requestHeaders }. */
  async requests() {
    return (await this.#control('GET', 'requests')).requests
  }

  /** The streamed replies (large, endless) still being sent, and those their client left early. */
  streams() {
    return this.#control('GET', 'streams')
  }

  clearRequests() {
    return this.#control('DELETE', 'requests')
  }

  /** Waits until a logged request satisfies `match` and returns it. */
  waitForRequest(match, { timeout = 10_000, what = 'a matching request in the gateway log' } = {}) {
    return waitFor(async () => (await this.requests()).find(match), { timeout, interval: 100, what })
  }

  /** Stops the gateway (SIGTERM, then SIGKILL if it does not end). */
  stop() {
    return this.child.stop()
  }
}
