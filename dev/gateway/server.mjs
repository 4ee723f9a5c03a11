#!/usr/bin/env node
// Loopback stand-in for the marketplace gateway that the desktop page calls.
// Standard library only. Run `node dev/gateway/server.mjs --help` for usage.
import { randomUUID } from 'node:crypto'
import http from 'node:http'
import { isIP } from 'node:net'
import { pathToFileURL } from 'node:url'
import { APIS, findApi, findEndpoint, toDetail, toEntry } from './catalogue.mjs'
import { answerCall } from './calls.mjs'
import { LANGUAGES, sdkEnvelope } from './sdk.mjs'
import { ControlState, parseRule } from './control.mjs'
import { GATEWAY_PORT } from '../dev-origins.mjs'

export const DEFAULT_PORT = GATEWAY_PORT
export const DEFAULT_HOST = '127.0.0.1'
// The page's origins: the Linux program's, the Windows program's and the Vite dev server's.
export const DEFAULT_ORIGINS = [
  'tarvolink://app',
  'http://tarvolink.localhost',
  'http://localhost:1420',
  'http://127.0.0.1:1420',
]
export const KEY_PREFIX = 'tvk_live_'
export const DEMO_KEY = 'tvk_live_demo_7f3a9c2e5b8d4f10'
export const EMPTY_KEY = 'tvk_live_empty_0000000000000000'
export const NO_DATA_KEY = 'tvk_live_nodata_000000000000000'

/** The /v1/keys reply of each known key. Every known key may also make calls. */
const KEY_REPLIES = new Map([
  [
    DEMO_KEY,
    {
      data: {
        keys: [{ usage: 12873, plan: 'Builder', prefix: 'tvk_live_demo_7f3a', createdAt: '2024-11-02T09:14:00Z' }],
      },
    },
  ],
  [EMPTY_KEY, { data: { keys: [] } }],
  [NO_DATA_KEY, { status: 'ok' }],
])

const JSON_TYPE = 'application/json; charset=utf-8'
const ALLOWED_REQUEST_HEADERS = 'accept, x-tarvo-key, x-tarvo-client, content-type'
const CONTROL_BODY_LIMIT = 64 * 1024
const FONT_CSS = `/* Loopback stand-in for the web-font stylesheet service. It declares no
   font faces, so the page falls back to the later names of each font list
   and no request leaves the machine. */
`

/** True for 127.0.0.0/8, ::1 and "localhost". */
export function isLoopbackHost(host) {
  if (host === 'localhost' || host === '::1') return true
  return isIP(host) === 4 && host.startsWith('127.')
}

const ORIGIN_RE = /^[a-z][a-z0-9+.-]*:\/\/[^/\s?#]+$/i

/**
 * Starts the gateway. `allowOrigins` are added to DEFAULT_ORIGINS.
 * Resolves to { url, port, close() } once it listens.
 */
export async function startGateway({ port = DEFAULT_PORT, host = DEFAULT_HOST, allowOrigins = [] } = {}) {
  if (!Number.isInteger(port) || port < 0 || port > 65535)
    throw new RangeError(`port must be an integer from 0 to 65535, got ${port}`)
  if (typeof host !== 'string' || !isLoopbackHost(host))
    throw new Error(`host must be a loopback address (127.0.0.1, ::1, localhost), got ${host}`)
  for (const o of allowOrigins) {
    if (typeof o !== 'string' || !ORIGIN_RE.test(o)) throw new Error(`not an origin (scheme://host[:port]): ${o}`)
  }
  const bindHost = host === 'localhost' ? '127.0.0.1' : host
  const origins = new Set([...DEFAULT_ORIGINS, ...allowOrigins])
  const control = new ControlState()
  const hung = new Set()
  const timers = new Set()
  // `catalogue`: the /v1/apis reply body set through /_control/catalogue, null for the demo one.
  const state = { origins, control, hung, timers, url: '', catalogue: null }

  const server = http.createServer((req, res) => {
    handle(req, res, state).catch((err) => {
      if (!res.headersSent && !res.destroyed)
        send(res, 500, {}, { error: { status: 500, message: String(err?.message ?? err) } })
      else res.destroy()
    })
  })
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n')
    else socket.destroy()
  })

  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, bindHost, () => {
      server.off('error', reject)
      resolve()
    })
  })
  const actualPort = server.address().port
  state.url = `http://${bindHost.includes(':') ? `[${bindHost}]` : bindHost}:${actualPort}`

  let closing = null
  return {
    url: state.url,
    port: actualPort,
    close() {
      closing ??= new Promise((resolve) => {
        for (const t of timers) clearTimeout(t)
        timers.clear()
        releaseHung(hung)
        server.close(() => resolve())
        server.closeAllConnections()
      })
      return closing
    },
  }
}

function releaseHung(hung) {
  for (const res of hung) res.destroy()
  hung.clear()
}

function send(res, status, headers, body) {
  const payload =
    body === undefined || body === null
      ? Buffer.alloc(0)
      : Buffer.isBuffer(body)
        ? body
        : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body), 'utf8')
  const h = { ...headers }
  if (body !== null && typeof body === 'object' && !Buffer.isBuffer(body) && !h['Content-Type'])
    h['Content-Type'] = JSON_TYPE
  if (status !== 204 && status !== 304) h['Content-Length'] = payload.length
  res.writeHead(status, h)
  res.end(status === 204 ? undefined : payload)
}

const errorBody = (status, message) => ({ error: { status, message } })

/** The reply headers a page of an allowed origin may read; the try-out lists them. */
const EXPOSED_HEADERS = 'Content-Type, Content-Length, Date, X-Request-Id'

function corsHeaders(req, origins) {
  const origin = req.headers.origin
  const headers = { Vary: 'Origin' }
  if (origin !== undefined && origins.has(origin)) {
    headers['Access-Control-Allow-Origin'] = origin
    headers['Access-Control-Expose-Headers'] = EXPOSED_HEADERS
  }
  return headers
}

async function handle(req, res, state) {
  const rawUrl = req.url
  const qAt = rawUrl.indexOf('?')
  const pathname = qAt < 0 ? rawUrl : rawUrl.slice(0, qAt)

  if (pathname === '/_control' || pathname.startsWith('/_control/')) return handleControl(req, res, pathname, state)

  state.control.record(req)
  const cors = corsHeaders(req, state.origins)

  if (req.method === 'OPTIONS') {
    const headers = { ...cors, Allow: 'GET, OPTIONS' }
    if (cors['Access-Control-Allow-Origin'] && req.headers['access-control-request-method'] !== undefined) {
      headers['Access-Control-Allow-Methods'] = 'GET'
      headers['Access-Control-Allow-Headers'] = ALLOWED_REQUEST_HEADERS
      headers['Access-Control-Max-Age'] = '600'
      delete headers['Access-Control-Expose-Headers']
    }
    return send(res, 204, headers)
  }
  if (req.method !== 'GET') {
    return send(res, 405, { ...cors, Allow: 'GET, OPTIONS' }, errorBody(405, `Method ${req.method} not allowed`))
  }

  const rule = state.control.take(pathname)
  if (rule) {
    const carryOn = await applyRule(rule, req, res, cors, state)
    if (!carryOn) return
  }
  return route(req, res, { rawUrl, pathname, cors, state })
}

/** Applies a fault rule. Resolves true when the normal reply should follow. */
async function applyRule(rule, req, res, cors, state) {
  if (rule.delayMs) {
    await new Promise((resolve) => {
      const t = setTimeout(() => {
        state.timers.delete(t)
        resolve()
      }, rule.delayMs)
      state.timers.add(t)
    })
    if (res.destroyed) return false
  }
  if (rule.drop) {
    req.socket.destroy()
    return false
  }
  if (rule.hang) {
    state.hung.add(res)
    res.on('close', () => state.hung.delete(res))
    return false
  }
  if (rule.status === undefined && rule.body === undefined) return true
  const status = rule.status ?? 200
  const body = rule.body ?? JSON.stringify(errorBody(status, `Injected failure (status ${status})`))
  const contentType = rule.contentType ?? (rule.body !== undefined ? 'text/plain; charset=utf-8' : JSON_TYPE)
  const headers = { ...cors }
  if (contentType !== '') headers['Content-Type'] = contentType
  if (rule.location !== undefined) headers.Location = rule.location
  send(res, status, headers, body)
  return false
}

function route(req, res, { rawUrl, pathname, cors, state }) {
  let segments
  try {
    segments = pathname.split('/').slice(1).map(decodeURIComponent)
  } catch {
    return send(res, 400, cors, errorBody(400, `Malformed percent-encoding in ${pathname}`))
  }
  const [a, b, c, d, ...rest] = segments
  const n = segments.length

  if (n === 1 && a === 'health') return send(res, 200, cors, { status: 'ok' })
  if (n === 1 && a === 'css2') return send(res, 200, { ...cors, 'Content-Type': 'text/css; charset=utf-8' }, FONT_CSS)

  if (a === 'v1' && b === 'apis') {
    if (n === 2 && state.catalogue !== null)
      return send(res, 200, { ...cors, 'Content-Type': JSON_TYPE }, state.catalogue)
    if (n === 2) return send(res, 200, cors, { data: APIS.map(toEntry), meta: { count: APIS.length } })
    const api = n <= 4 ? findApi(c) : null
    if (!api) return send(res, 404, cors, errorBody(404, `Unknown API "${c ?? ''}"`))
    if (n === 3) return send(res, 200, cors, { data: toDetail(api) })
    if (d === 'sdk') {
      const lang = new URLSearchParams(rawUrl.slice(pathname.length + 1)).get('lang')
      if (!LANGUAGES.includes(lang)) {
        return send(
          res,
          400,
          cors,
          errorBody(
            400,
            `lang must be one of ${LANGUAGES.join(', ')}; got ${lang === null ? 'none' : JSON.stringify(lang)}`,
          ),
        )
      }
      return send(res, 200, cors, sdkEnvelope(api, lang, state.url))
    }
  }

  if (a === 'v1' && b === 'keys' && n === 2) {
    const denied = checkKey(req)
    if (denied) return send(res, 401, cors, errorBody(401, denied))
    return send(res, 200, cors, KEY_REPLIES.get(req.headers['x-tarvo-key']))
  }

  if (a === 'v1' && b === 'call' && n === 4 && rest.length === 0) {
    const denied = checkKey(req)
    if (denied) return send(res, 401, cors, errorBody(401, denied))
    const api = findApi(c)
    if (!api) return send(res, 404, cors, errorBody(404, `Unknown API "${c}"`))
    const endpoint = findEndpoint(api, d)
    if (!endpoint) return send(res, 404, cors, errorBody(404, `Unknown operation "${d}" of ${api.slug}`))
    const reply = answerCall({ api, endpoint, rawUrl, client: req.headers['x-tarvo-client'] ?? null })
    const headers = { ...cors, 'X-Request-Id': randomUUID() }
    if (reply.contentType) headers['Content-Type'] = reply.contentType
    if (reply.stream) return streamReply(res, reply.status, headers, reply.stream.size, state.control)
    return send(res, reply.status, headers, Buffer.from(reply.body))
  }

  return send(res, 404, cors, errorBody(404, `No route for GET ${pathname}`))
}

/** The size of each write of a streamed reply; a whole number of lines. */
const STREAM_CHUNK = 64 * 1024
const STREAM_LINE = 64

/**
 * `size` bytes of numbered text lines (null: without end), with Content-Length when the size is
 * known. Each write waits for the socket to take the one before, so the server holds one chunk
 * at a time, and the stream stops as soon as the connection closes: an endless reply runs
 * exactly as long as the client keeps reading.
 */
function streamReply(res, status, headers, size, control) {
  const head = { ...headers }
  if (size !== null) head['Content-Length'] = size
  res.writeHead(status, head)
  control.openStreams++
  let sent = 0
  let line = 0
  res.on('close', () => {
    control.openStreams--
    if (size === null || sent < size || !res.writableFinished) control.abandonedStreams++
  })
  const pump = () => {
    while (!res.destroyed) {
      if (size !== null && sent >= size) return void res.end()
      const length = size === null ? STREAM_CHUNK : Math.min(STREAM_CHUNK, size - sent)
      const chunk = Buffer.alloc(length, ' ')
      for (let at = 0; at + STREAM_LINE <= length; at += STREAM_LINE, line++) {
        chunk.write(`line ${String(line + 1).padStart(9, '0')}`, at)
        chunk[at + STREAM_LINE - 1] = 0x0a
      }
      sent += length
      if (!res.write(chunk)) return void res.once('drain', pump)
    }
  }
  pump()
}

function checkKey(req) {
  const key = req.headers['x-tarvo-key']
  if (key === undefined || key === '') return 'Missing x-tarvo-key header'
  if (!key.startsWith(KEY_PREFIX)) return `Key format not recognised (expected ${KEY_PREFIX}…)`
  if (!KEY_REPLIES.has(key)) return 'Unknown Tarvo key'
  return null
}

function isLoopbackPeer(address = '') {
  return address === '::1' || address.startsWith('127.') || address.startsWith('::ffff:127.')
}

/** The request's body as JSON, or the status and message to refuse it with. */
async function readJson(req, what) {
  const read = await readBody(req)
  if (read.error) return { status: read.status, error: read.error }
  try {
    return { input: JSON.parse(read.text) }
  } catch (err) {
    return { status: 400, error: `${what} is not JSON: ${err.message}` }
  }
}

async function handleControl(req, res, pathname, state) {
  if (!isLoopbackPeer(req.socket.remoteAddress))
    return send(res, 403, {}, errorBody(403, 'control interface is loopback-only'))
  const route = `${req.method} ${pathname}`
  switch (route) {
    case 'POST /_control/fail': {
      const { input, status, error: bad } = await readJson(req, 'rule')
      if (bad) return send(res, status, {}, errorBody(status, bad))
      const { rule, error } = parseRule(input)
      if (error) return send(res, 400, {}, errorBody(400, error))
      state.control.add(rule)
      return send(res, 200, {}, { ok: true, rules: state.control.rules })
    }
    case 'POST /_control/catalogue': {
      const { input, status, error: bad } = await readJson(req, 'catalogue request')
      if (bad) return send(res, status, {}, errorBody(status, bad))
      const { size, error } = parseCatalogueSize(input)
      if (error) return send(res, 400, {}, errorBody(400, error))
      state.catalogue = size === null ? null : JSON.stringify({ data: scaledCatalogue(size), meta: { count: size } })
      return send(res, 200, {}, { ok: true, size })
    }
    case 'POST /_control/reset':
      state.control.reset()
      state.catalogue = null
      releaseHung(state.hung)
      return send(res, 200, {}, { ok: true })
    case 'GET /_control/streams':
      return send(res, 200, {}, { open: state.control.openStreams, abandoned: state.control.abandonedStreams })
    case 'GET /_control/rules':
      return send(res, 200, {}, { rules: state.control.rules })
    case 'GET /_control/requests':
      return send(res, 200, {}, { requests: state.control.requests })
    case 'DELETE /_control/requests':
      state.control.clearRequests()
      return send(res, 200, {}, { ok: true })
    default:
      return send(res, 404, {}, errorBody(404, `No control route ${route}`))
  }
}

export const MAX_CATALOGUE_SIZE = 100_000

/** Checks a POST /_control/catalogue body, {"size": N} or {"size": null}. Returns { size } or { error }. */
export function parseCatalogueSize(input) {
  if (input === null || typeof input !== 'object' || Array.isArray(input))
    return { error: 'catalogue request must be a JSON object' }
  const unknown = Object.keys(input).filter((k) => k !== 'size')
  if (unknown.length) return { error: `unknown catalogue member(s): ${unknown.join(', ')}` }
  if (!Object.hasOwn(input, 'size')) return { error: '"size" is missing (null restores the demo catalogue)' }
  const { size } = input
  if (size !== null && (!Number.isInteger(size) || size < 0 || size > MAX_CATALOGUE_SIZE)) {
    return { error: `"size" must be null or an integer from 0 to ${MAX_CATALOGUE_SIZE}` }
  }
  return { size }
}

/**
 * A catalogue of `size` entries for load tests: the demo entries in turn, so the mix of health
 * classes stays the demo's. Round 1 is the demo catalogue itself; round k > 1 appends " k" to
 * the titles and "-k" to the slugs (those slugs have no detail: /v1/apis/{slug} answers 404).
 */
export function scaledCatalogue(size) {
  return Array.from({ length: size }, (_, i) => {
    const entry = toEntry(APIS[i % APIS.length])
    const round = Math.floor(i / APIS.length) + 1
    if (round > 1) {
      entry.slug = `${entry.slug}-${round}`
      entry.title = `${entry.title} ${round}`
    }
    return entry
  })
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = []
    let size = 0
    let done = false
    req.on('data', (chunk) => {
      if (done) return
      size += chunk.length
      if (size > CONTROL_BODY_LIMIT) {
        done = true
        resolve({ status: 413, error: `body larger than ${CONTROL_BODY_LIMIT} bytes` })
        req.resume()
        return
      }
      chunks.push(chunk)
    })
    req.on('end', () => {
      if (!done) resolve({ text: Buffer.concat(chunks).toString('utf8') })
    })
    req.on('error', (err) => {
      if (!done) resolve({ status: 400, error: err.message })
    })
  })
}

// ---------------------------------------------------------------- CLI

const USAGE = `usage: node dev/gateway/server.mjs [--port N] [--host 127.0.0.1] [--allow-origin O ...]
  --port N          port to listen on (default ${DEFAULT_PORT}; 0 picks a free one)
  --host H          loopback address to bind (default ${DEFAULT_HOST})
  --allow-origin O  extra CORS origin, repeatable (always allowed: ${DEFAULT_ORIGINS.join(', ')})`

export function parseArgs(argv) {
  const opts = { port: DEFAULT_PORT, host: DEFAULT_HOST, allowOrigins: [] }
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i]
    let value
    const eq = arg.indexOf('=')
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1)
      arg = arg.slice(0, eq)
    }
    if (arg === '--help' || arg === '-h') return { help: true }
    if (!['--port', '--host', '--allow-origin'].includes(arg)) throw new Error(`unknown option ${argv[i]}`)
    if (value === undefined) {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`)
      value = argv[++i]
    }
    if (arg === '--port') {
      if (!/^\d{1,5}$/.test(value) || Number(value) > 65535)
        throw new Error(`--port must be an integer from 0 to 65535, got "${value}"`)
      opts.port = Number(value)
    } else if (arg === '--host') {
      if (!isLoopbackHost(value))
        throw new Error(`--host must be a loopback address (127.0.0.1, ::1, localhost), got "${value}"`)
      opts.host = value
    } else {
      if (!ORIGIN_RE.test(value))
        throw new Error(`--allow-origin needs an origin (scheme://host[:port]), got "${value}"`)
      opts.allowOrigins.push(value)
    }
  }
  return opts
}

async function main() {
  let opts
  try {
    opts = parseArgs(process.argv.slice(2))
  } catch (err) {
    process.stderr.write(`gateway: ${err.message}\n${USAGE}\n`)
    process.exit(2)
  }
  if (opts.help) {
    process.stdout.write(`${USAGE}\n`)
    return
  }
  let gateway
  try {
    gateway = await startGateway(opts)
  } catch (err) {
    process.stderr.write(`gateway: cannot listen on ${opts.host}:${opts.port}: ${err.message}\n`)
    process.exit(1)
  }
  process.stdout.write(`gateway listening on ${gateway.url}\n`)
  const stop = () => gateway.close().then(() => process.exit(0))
  process.once('SIGTERM', stop)
  process.once('SIGINT', stop)
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main()
