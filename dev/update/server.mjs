#!/usr/bin/env node
// Loopback stand-in for the product's update server: the development web origin over HTTPS, a
// release manifest at /downloads/latest.json and signed installers, with fault controls under
// /_control/. Run `node dev/update/server.mjs --help` for usage.
import { mkdtemp, rm, stat, writeFile } from 'node:fs/promises'
import http from 'node:http'
import https from 'node:https'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { ControlState, DEFAULT_RELEASE, parseRelease, parseRule } from './control.mjs'
import { KINDS, makeKeyPair, makePayload, sign } from './payloads.mjs'
import { ensureCertificates } from './tls.mjs'
import { WEB_PORT } from '../dev-origins.mjs'
import { DEMO_KEY } from '../gateway/server.mjs'

export const DEFAULT_PORT = WEB_PORT
export const DEFAULT_HOST = '127.0.0.1'
/** The folder whose ca.pem development builds trust (TARVO_UPDATE_CA_FILE in CMakePresets.json). */
export const DEFAULT_TLS_DIR = fileURLToPath(new URL('../../build/update-tls', import.meta.url))
export const MANIFEST_PATH = '/downloads/latest.json'

const JSON_TYPE = 'application/json'
const CONTROL_BODY_LIMIT = 64 * 1024
const KEPT_PAYLOADS = 4
/** How much of what arrives first on a TLS connection its log entry keeps. */
const CONNECTION_START = 32

const isLoopback = (address) =>
  address === '::1' || address === '::ffff:127.0.0.1' || (net.isIPv4(address) && address.startsWith('127.'))

/**
 * Starts the server (and, with `proxyPort`, a CONNECT proxy that reaches loopback only).
 * Resolves to { url, port, caFile, proxyUrl, manifestUrl, close() } once both listen.
 */
export async function startUpdateServer({
  port = DEFAULT_PORT,
  host = DEFAULT_HOST,
  tlsDir = DEFAULT_TLS_DIR,
  proxyPort = null,
  release = {},
  installerFile = null,
  urlHost = host,
  offerOnce = false,
} = {}) {
  if (!net.isIP(host) || !isLoopback(host)) throw new Error(`host must be a loopback address, got ${host}`)
  if (urlHost !== 'localhost' && (!net.isIP(urlHost) || !isLoopback(urlHost)))
    throw new Error(`the host name in the server's addresses must be localhost or a loopback address, got ${urlHost}`)
  if (installerFile !== null && !(await stat(installerFile)).isFile())
    throw new Error(`the installer ${installerFile} is not a file`)
  const tls = await ensureCertificates(tlsDir)
  const workDir = await mkdtemp(path.join(os.tmpdir(), 'tarvo-update-server-'))
  const state = {
    url: '',
    workDir,
    tls,
    certificate: 'default',
    control: new ControlState(),
    payloads: new Map(), // id -> { name, bytes, signature }
    built: new Map(), // kind/size/version -> bytes
    prepared: null,
    release: null,
    installerFile,
    nextId: 1,
    otherKey: null,
    hung: new Set(),
    connections: [],
    timers: new Set(),
    // With offerOnce, the release is offered until its payload has been handed out once; after
    // that the manifest answers 204, as for a program that is up to date.
    offerOnce,
    handedOut: false,
  }

  const server = https.createServer({ cert: tls.server.cert, key: tls.server.key }, (req, res) => {
    handle(req, res, state).catch((err) => {
      if (!res.headersSent && !res.destroyed) reply(res, 500, {}, { error: String(err?.message ?? err) })
      else res.destroy()
    })
  })
  state.server = server
  // Every TLS connection, with the certificate it was shown and what came over it once the handshake
  // was done, before any HTTP parsing: a client that refuses the certificate sends nothing.
  server.on('secureConnection', (socket) => {
    const connection = { certificate: state.certificate, bytes: 0, start: '' }
    state.connections.push(connection)
    // Ahead of the HTTP parser, so that a control call that lists the connections counts its own.
    socket.prependListener('data', (data) => {
      connection.bytes += data.length
      if (connection.start.length < CONNECTION_START) {
        connection.start += data.subarray(0, CONNECTION_START - connection.start.length).toString('latin1')
      }
    })
  })
  const proxy = proxyPort === null ? null : makeProxy(state)
  const listen = (srv, p) =>
    new Promise((resolve, reject) => {
      srv.once('error', reject)
      srv.listen(p, host, () => {
        srv.off('error', reject)
        resolve(srv.address().port)
      })
    })

  let closed = false
  const close = async () => {
    if (closed) return
    closed = true
    for (const t of state.timers) clearTimeout(t)
    for (const res of state.hung) res.destroy()
    const stop = (srv) =>
      new Promise((resolve) => {
        srv.close(() => resolve())
        srv.closeAllConnections?.()
      })
    await Promise.all([stop(server), proxy ? stop(proxy.server) : null])
    for (const socket of proxy?.sockets ?? []) socket.destroy()
    await rm(workDir, { recursive: true, force: true })
  }
  try {
    const actualPort = await listen(server, port)
    state.url = `https://${urlHost.includes(':') ? `[${urlHost}]` : urlHost}:${actualPort}`
    const { release: first, error } = parseRelease(release)
    if (error) throw new Error(error)
    await prepare(state, first)
    const proxyUrl = proxy ? `http://${host}:${await listen(proxy.server, proxyPort)}` : null
    return {
      url: state.url,
      port: actualPort,
      caFile: tls.caFile,
      proxyUrl,
      manifestUrl: state.url + MANIFEST_PATH,
      close,
    }
  } catch (err) {
    await close()
    throw err
  }
}

// ---------------------------------------------------------------- releases

async function payloadBytes(state, release) {
  const key = `${release.payload}/${release.size ?? ''}/${release.version}/${JSON.stringify(release.deb ?? {})}`
  let bytes = state.built.get(key)
  if (!bytes) {
    bytes = await makePayload(release.payload, {
      version: release.version,
      size: release.size,
      workDir: state.workDir,
      deb: release.deb,
      installerFile: state.installerFile,
    })
    state.built.clear() // the 100 MB payloads of the benchmark are not kept twice
    state.built.set(key, bytes)
  }
  return bytes
}

/** Builds and signs the release's installer and makes it the one the manifest offers. */
async function prepare(state, release) {
  const bytes = await payloadBytes(state, release)
  const id = state.nextId++
  const name = KINDS[release.payload]
  const file = path.join(state.workDir, `${id}-${name}`)
  await writeFile(file, bytes)
  if (release.signer === 'other' && !state.otherKey) state.otherKey = await makeKeyPair(state.workDir, 'other')
  const signature = await sign(file, {
    algorithm: release.algorithm,
    ...(release.signer === 'other' ? { secretKey: state.otherKey } : {}),
  })
  await rm(file, { force: true })
  let served = bytes
  if (release.tamper) {
    served = Buffer.from(bytes)
    served[served.length - 1] ^= 0x01
  }
  state.payloads.set(id, { name, bytes: served, signature })
  for (const old of state.payloads.keys()) if (state.payloads.size > KEPT_PAYLOADS) state.payloads.delete(old)
  state.prepared = { id, name, signature }
  state.release = release
}

function entryOf(state) {
  const { id, name, signature } = state.prepared
  return { url: `${state.url}/downloads/p/${id}/${name}`, signature: Buffer.from(signature, 'utf8').toString('base64') }
}

/** "$url" and "$signature" in a given manifest stand for the prepared installer's. */
function substitute(value, entry) {
  if (value === '$url') return entry.url
  if (value === '$signature') return entry.signature
  if (Array.isArray(value)) return value.map((v) => substitute(v, entry))
  if (value !== null && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, substitute(v, entry)]))
  return value
}

/** The manifest text for the current release: the flat shape, or one entry per platform key. */
export function manifestOf(state) {
  const r = state.release
  const entry = entryOf(state)
  if (r.manifest !== undefined) return JSON.stringify(substitute(r.manifest, entry))
  const m = { version: r.version }
  if (r.notes !== null) m.notes = r.notes
  if (r.pubDate !== null) m.pub_date = r.pubDate
  if (r.shape === 'flat') return JSON.stringify({ ...m, ...entry }, null, 2)
  return JSON.stringify({ ...m, platforms: Object.fromEntries(r.platforms.map((k) => [k, entry])) }, null, 2)
}

// ---------------------------------------------------------------- requests

function reply(res, status, headers, body) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body))
  const h = { ...headers }
  if (!Buffer.isBuffer(body) && typeof body !== 'string' && !h['Content-Type']) h['Content-Type'] = JSON_TYPE
  if (status !== 204 && status !== 304) h['Content-Length'] = bytes.length
  res.writeHead(status, h)
  res.end(status === 204 || status === 304 ? undefined : bytes)
}

function wait(state, ms) {
  return new Promise((resolve) => {
    const t = setTimeout(() => {
      state.timers.delete(t)
      resolve()
    }, ms)
    state.timers.add(t)
  })
}

async function handle(req, res, state) {
  // A request in absolute form ("https://host:port/path"), which HTTP/1.1 servers must accept and
  // some clients send inside a proxy's tunnel, is routed by its path.
  const pathname = (req.url.replace(/^https?:\/\/[^/?#]*/i, '') || '/').split('?')[0]
  if (pathname === '/_control' || pathname.startsWith('/_control/')) return handleControl(req, res, pathname, state)
  state.control.record({
    method: req.method,
    url: req.url,
    userAgent: req.headers['user-agent'] ?? null,
    accept: req.headers.accept ?? null,
    acceptEncoding: req.headers['accept-encoding'] ?? null,
    headers: req.headers,
  })
  if (req.method !== 'GET') return reply(res, 405, { Allow: 'GET' }, { error: `Method ${req.method} not allowed` })

  const rule = state.control.take(pathname) ?? {}
  if (rule.delayMs) {
    await wait(state, rule.delayMs)
    if (res.destroyed) return
  }
  if (rule.drop) return req.socket.destroy()
  if (rule.hang) {
    state.hung.add(res)
    res.on('close', () => state.hung.delete(res))
    return
  }
  let answer
  if (rule.status !== undefined) {
    const headers = {}
    if (rule.location !== undefined) headers.Location = rule.location
    if (rule.contentType !== '')
      headers['Content-Type'] = rule.contentType ?? (rule.body !== undefined ? 'text/plain' : JSON_TYPE)
    answer = {
      status: rule.status,
      headers,
      body: Buffer.from(
        rule.body ?? (rule.status === 204 ? '' : JSON.stringify({ error: `Injected status ${rule.status}` })),
      ),
    }
  } else {
    answer = route(pathname, state)
  }
  return deliver(req, res, answer, rule, state)
}

/** The dashboard the app links to ("Get a key →"): on the demo origin, the demo key to paste. */
const DASHBOARD_PAGE = `<!doctype html>
<html lang="en">
<meta charset="utf-8">
<title>TarvoLink demo dashboard</title>
<style>body{font:16px/1.5 system-ui,sans-serif;max-width:40rem;margin:3rem auto;padding:0 1rem;background:#17130e;color:#ede4d3}code{font-size:1.1em;background:#2a241c;padding:.2em .4em;border-radius:4px;user-select:all}</style>
<h1>TarvoLink demo dashboard</h1>
<p>This is the demo web origin of a development build. Its gateway knows one key with a plan and usage:</p>
<p><code>${DEMO_KEY}</code></p>
<p>In TarvoLink, open Settings, paste the key into the Tarvo key field and press “Save key”.</p>
</html>
`

function route(pathname, state) {
  if (pathname === MANIFEST_PATH || pathname.startsWith('/update/')) {
    if (state.offerOnce && state.handedOut) return { status: 204, headers: {}, body: Buffer.alloc(0) }
    return { status: 200, headers: { 'Content-Type': JSON_TYPE }, body: Buffer.from(manifestOf(state)) }
  }
  if (pathname === '/dashboard') {
    return { status: 200, headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: Buffer.from(DASHBOARD_PAGE) }
  }
  const m = /^\/downloads\/p\/(\d+)\/([^/]+)$/.exec(pathname)
  const payload = m && state.payloads.get(Number(m[1]))
  if (payload && payload.name === m[2]) {
    state.handedOut = true
    return { status: 200, headers: { 'Content-Type': 'application/octet-stream' }, body: payload.bytes }
  }
  return {
    status: 404,
    headers: { 'Content-Type': JSON_TYPE },
    body: Buffer.from(JSON.stringify({ error: `Nothing at ${pathname}` })),
  }
}

/** Sends an answer, shaped by the rule: cut short, in timed pieces, or without Content-Length. */
async function deliver(req, res, { status, headers, body }, rule, state) {
  const h = { ...headers }
  const bodiless = status === 204 || status === 304
  if (!bodiless && !rule.noContentLength) h['Content-Length'] = body.length
  res.writeHead(status, h)
  if (bodiless) return res.end()
  const sent = rule.truncateAt === undefined ? body : body.subarray(0, Math.min(rule.truncateAt, body.length))
  if (rule.pieces === undefined) {
    if (rule.truncateAt === undefined) return res.end(sent)
    // The bytes reach the client first, then the break.
    return res.write(sent, () => req.socket.destroy())
  }
  req.socket.setNoDelay(true)
  const n = rule.pieces
  for (let i = 0; i < n; i++) {
    if (i > 0 && rule.pieceDelayMs) await wait(state, rule.pieceDelayMs)
    if (res.destroyed) return
    const piece = sent.subarray(Math.floor((sent.length * i) / n), Math.floor((sent.length * (i + 1)) / n))
    if (piece.length) res.write(piece)
  }
  if (rule.truncateAt === undefined) res.end()
  else res.write('', () => req.socket.destroy())
}

// ---------------------------------------------------------------- control

function readJson(req) {
  return new Promise((resolve) => {
    const chunks = []
    let size = 0
    req.on('data', (c) => {
      size += c.length
      if (size <= CONTROL_BODY_LIMIT) chunks.push(c)
    })
    req.on('end', () => {
      if (size > CONTROL_BODY_LIMIT) return resolve({ error: `body larger than ${CONTROL_BODY_LIMIT} bytes` })
      try {
        resolve({ input: JSON.parse(Buffer.concat(chunks).toString('utf8')) })
      } catch (err) {
        resolve({ error: `body is not JSON: ${err.message}` })
      }
    })
    req.on('error', (err) => resolve({ error: err.message }))
  })
}

async function handleControl(req, res, pathname, state) {
  if (!isLoopback(req.socket.remoteAddress)) return reply(res, 403, {}, { error: 'control interface is loopback-only' })
  const route = `${req.method} ${pathname}`
  const body = async (parse) => {
    const { input, error: bad } = await readJson(req)
    if (bad) return { error: bad }
    return parse(input)
  }
  switch (route) {
    case 'POST /_control/fail': {
      const { rule, error } = await body(parseRule)
      if (error) return reply(res, 400, {}, { error })
      state.control.add(rule)
      return reply(res, 200, {}, { ok: true, rules: state.control.rules })
    }
    case 'POST /_control/release': {
      const { release, error } = await body(parseRelease)
      if (error) return reply(res, 400, {}, { error })
      if (release.payload === 'installer' && state.installerFile === null)
        return reply(res, 400, {}, { error: '"payload": "installer" needs the server started with --installer FILE' })
      await prepare(state, release)
      return reply(res, 200, {}, { ok: true, manifest: JSON.parse(manifestOf(state)), payloadUrl: entryOf(state).url })
    }
    case 'POST /_control/tls': {
      const { certificate, error } = await body((input) =>
        Object.hasOwn(CERTIFICATES, input?.certificate ?? '')
          ? input
          : {
              error: `"certificate" must be one of ${Object.keys(CERTIFICATES)
                .map((c) => `"${c}"`)
                .join(', ')}`,
            },
      )
      if (error) return reply(res, 400, {}, { error })
      setCertificate(state, certificate)
      return reply(res, 200, {}, { ok: true, certificate })
    }
    case 'POST /_control/reset':
      state.control.reset()
      state.control.clearRequests()
      state.connections.length = 0
      for (const r of state.hung) r.destroy()
      setCertificate(state, 'default')
      state.handedOut = false
      await prepare(state, DEFAULT_RELEASE)
      return reply(res, 200, {}, { ok: true })
    case 'GET /_control/manifest':
      return reply(res, 200, {}, JSON.parse(manifestOf(state)))
    case 'GET /_control/requests':
      return reply(res, 200, {}, { requests: state.control.requests })
    case 'GET /_control/connections':
      return reply(res, 200, {}, { connections: state.connections })
    case 'DELETE /_control/requests':
      state.control.clearRequests()
      return reply(res, 200, {}, { ok: true })
    default:
      return reply(res, 404, {}, { error: `No control route ${route}` })
  }
}

/**
 * The certificates the server can show: "other-host" is made out to another host name, "unknown-ca"
 * is signed by a CA nobody trusts, "self-signed" by itself.
 */
const CERTIFICATES = { default: 'server', 'other-host': 'other', 'unknown-ca': 'stranger', 'self-signed': 'self' }

/** New connections get this certificate. */
function setCertificate(state, certificate) {
  const pair = state.tls[CERTIFICATES[certificate]]
  state.server.setSecureContext({ cert: pair.cert, key: pair.key })
  state.certificate = certificate
}

// ---------------------------------------------------------------- proxy

/** An HTTP CONNECT proxy to loopback ports, recording each tunnel in the request log. */
function makeProxy(state) {
  const sockets = new Set()
  const server = http.createServer((req, res) => reply(res, 405, {}, { error: 'this proxy only tunnels (CONNECT)' }))
  server.on('connect', (req, client, head) => {
    sockets.add(client)
    client.on('close', () => sockets.delete(client))
    state.control.record({ method: 'CONNECT', url: req.url, userAgent: req.headers['user-agent'] ?? null, proxy: true })
    const m = /^(.+):(\d+)$/.exec(req.url)
    // "localhost" is taken as 127.0.0.1; no other name is looked up.
    const named = m?.[1].replace(/^\[|\]$/g, '')
    const targetHost = named?.toLowerCase() === 'localhost' ? '127.0.0.1' : named
    if (!m || !net.isIP(targetHost) || !isLoopback(targetHost)) {
      client.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n')
      return
    }
    const upstream = net.connect(Number(m[2]), targetHost, () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n')
      if (head.length) upstream.write(head)
      upstream.pipe(client)
      client.pipe(upstream)
    })
    sockets.add(upstream)
    upstream.on('close', () => sockets.delete(upstream))
    upstream.on('error', () => client.destroy())
    client.on('error', () => upstream.destroy())
  })
  return { server, sockets }
}

// ---------------------------------------------------------------- CLI

const USAGE = `usage: node dev/update/server.mjs [--port N] [--host 127.0.0.1] [--tls-dir DIR] [--proxy-port N]
                             [--installer FILE] [--url-host NAME]
  --port N        port to listen on (default ${DEFAULT_PORT}; 0 picks a free one)
  --host H        loopback address to bind (default ${DEFAULT_HOST})
  --tls-dir DIR   folder of the test CA and certificates, made there when missing
                  (default build/update-tls, the one development builds trust)
  --proxy-port N  also run a CONNECT proxy to loopback on this port (0 picks a free one)
  --installer FILE  a real installer, offered with the release payload "installer"
  --url-host NAME the host in the addresses the server gives out, its own and the manifest's
                  (default: the address it binds; "localhost" names it for a client that
                  connects by name)
  --offer-once    offer the release until its payload has been downloaded once, then nothing
                  (204): a program that updated itself is not offered the same update again
  --exit-with-stdin  stop when standard input closes (for a parent that may die unannounced)`

export function parseArgs(argv) {
  const opts = {
    port: DEFAULT_PORT,
    host: DEFAULT_HOST,
    tlsDir: DEFAULT_TLS_DIR,
    proxyPort: null,
    installerFile: null,
    urlHost: undefined,
    exitWithStdin: false,
    offerOnce: false,
  }
  const port = (name, value) => {
    if (!/^\d{1,5}$/.test(value) || Number(value) > 65535)
      throw new Error(`${name} must be an integer from 0 to 65535, got "${value}"`)
    return Number(value)
  }
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]
    if (arg === '--help' || arg === '-h') return { help: true }
    if (arg === '--exit-with-stdin') {
      opts.exitWithStdin = true
      continue
    }
    if (arg === '--offer-once') {
      opts.offerOnce = true
      continue
    }
    if (!['--port', '--host', '--tls-dir', '--proxy-port', '--installer', '--url-host'].includes(arg))
      throw new Error(`unknown option ${arg}`)
    if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`)
    const value = argv[++i]
    if (arg === '--port') opts.port = port(arg, value)
    else if (arg === '--proxy-port') opts.proxyPort = port(arg, value)
    else if (arg === '--tls-dir') opts.tlsDir = path.resolve(value)
    else if (arg === '--installer') opts.installerFile = path.resolve(value)
    else if (arg === '--url-host') opts.urlHost = value
    else if (!net.isIP(value) || !isLoopback(value))
      throw new Error(`--host must be a loopback address, got "${value}"`)
    else opts.host = value
  }
  return opts
}

async function main() {
  let opts
  try {
    opts = parseArgs(process.argv.slice(2))
  } catch (err) {
    process.stderr.write(`update server: ${err.message}\n${USAGE}\n`)
    process.exit(2)
  }
  if (opts.help) return void process.stdout.write(`${USAGE}\n`)
  let server
  try {
    server = await startUpdateServer(opts)
  } catch (err) {
    process.stderr.write(`update server: cannot start on ${opts.host}:${opts.port}: ${err.message}\n`)
    process.exit(1)
  }
  if (server.proxyUrl) process.stdout.write(`update proxy listening on ${server.proxyUrl}\n`)
  process.stdout.write(`update server listening on ${server.url}\n`)
  const stop = () => server.close().then(() => process.exit(0))
  process.once('SIGTERM', stop)
  process.once('SIGINT', stop)
  if (opts.exitWithStdin) {
    process.stdin.on('end', stop).on('error', stop).resume()
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main()
