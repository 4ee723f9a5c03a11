// The demo update server (dev/update/server.mjs) as a child process on the dev build's web origin,
// with the test CA the dev build trusts, and its control interface.
import { readFileSync } from 'node:fs'
import https from 'node:https'
import path from 'node:path'
import { WEB_PORT } from '../../dev/dev-origins.mjs'
import { Child } from './process.mjs'
import { REPO_DIR } from './session.mjs'
import { waitFor } from './wait.mjs'

const SERVER = path.join(REPO_DIR, 'dev', 'update', 'server.mjs')
/** The dev build's web origin port, where its update endpoint lives. */
export const UPDATE_PORT = WEB_PORT
/** The folder whose ca.pem the dev build trusts (TARVO_UPDATE_CA_FILE). */
const TLS_DIR = path.join(REPO_DIR, 'build', 'update-tls')

/** Starts the server and waits for its "update server listening on …" line. Pair with `stop()`. */
export async function startUpdateServer({ port = UPDATE_PORT, timeout = 20_000 } = {}) {
  const child = new Child('update-server', process.execPath, [SERVER, '--port', String(port), '--tls-dir', TLS_DIR], {
    cwd: REPO_DIR,
  })
  try {
    const m = await child.waitForLine(
      /^update server listening on (https:\/\/\S+)$/m,
      timeout,
      `its "update server listening on …" line (is port ${port} taken?)`,
    )
    return new UpdateServer(child, m[1])
  } catch (err) {
    await child.stop()
    throw err
  }
}

export class UpdateServer {
  #ca = readFileSync(path.join(TLS_DIR, 'ca.pem'))

  constructor(child, url) {
    this.child = child
    this.url = url
  }

  #control(method, route, body) {
    return new Promise((resolve, reject) => {
      const req = https.request(
        `${this.url}/_control/${route}`,
        {
          method,
          ca: this.#ca,
          agent: false,
          timeout: 20_000,
          // The control routes answer under either certificate.
          checkServerIdentity: () => undefined,
        },
        (res) => {
          const chunks = []
          res.on('data', (c) => chunks.push(c))
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString()
            if (res.statusCode !== 200)
              reject(new Error(`update server control ${method} ${route}: HTTP ${res.statusCode}: ${text}`))
            else resolve(JSON.parse(text))
          })
        },
      )
      req.on('timeout', () => req.destroy(new Error(`update server control ${method} ${route}: no answer`)))
      req.on('error', reject)
      req.end(body === undefined ? undefined : JSON.stringify(body))
    })
  }

  /** Sets what the manifest offers (see dev/update/README.md); answers { manifest, payloadUrl }. */
  release(release) {
    return this.#control('POST', 'release', release)
  }

  /** Adds a fault rule (dev/update/README.md). */
  fail(rule) {
    return this.#control('POST', 'fail', rule)
  }

  reset() {
    return this.#control('POST', 'reset')
  }

  async requests() {
    return (await this.#control('GET', 'requests')).requests
  }

  /** The bytes served at `url`, read over TLS with the test CA. */
  download(url) {
    return new Promise((resolve, reject) => {
      https
        .get(url, { ca: this.#ca, agent: false }, (res) => {
          const chunks = []
          res.on('data', (c) => chunks.push(c))
          res.on('end', () => resolve(Buffer.concat(chunks)))
        })
        .on('error', reject)
    })
  }

  waitForRequest(match, { timeout = 10_000, what = 'a matching request in the update server log' } = {}) {
    return waitFor(async () => (await this.requests()).find(match), { timeout, interval: 100, what })
  }

  stop() {
    return this.child.stop()
  }
}
