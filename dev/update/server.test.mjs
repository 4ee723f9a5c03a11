// Tests of the demo update server over real TLS. Run with `node --test dev/update/`.
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import http from 'node:http'
import https from 'node:https'
import { once } from 'node:events'
import tls from 'node:tls'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { parseRelease, parseRule } from './control.mjs'
import { DEMO_PUBLIC_KEY } from './payloads.mjs'
import { startUpdateServer } from './server.mjs'
import { DEMO_KEY } from '../gateway/server.mjs'

const run = promisify(execFile)
let server
let scratch
// The real installer the server offers as the "installer" payload: bytes no stand-in would have.
const installerBytes = Buffer.concat([Buffer.from('MZ'), Buffer.from('a real installer\0\xff', 'latin1')])
before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'tarvo-update-test-'))
  const installerFile = path.join(scratch, 'TarvoLink-0.1.4-setup.exe')
  await writeFile(installerFile, installerBytes)
  server = await startUpdateServer({ port: 0, proxyPort: 0, tlsDir: path.join(scratch, 'tls'), installerFile })
})
after(async () => {
  await server?.close()
  await rm(scratch, { recursive: true, force: true })
})
beforeEach(() => control('POST', '/_control/reset'))

/**
 * One GET on a fresh connection, trusting only the test CA. Resolves with the status, headers,
 * body and the arrival time of each piece; rejects on a TLS or transport failure.
 */
function get(target, { headers = {}, ca = server.caFile, checkName = true } = {}) {
  const url = new URL(target, server.url)
  return new Promise((resolve, reject) => {
    const options = { headers, agent: false, ca: readCa(ca) }
    if (!checkName) options.checkServerIdentity = () => undefined
    const req = https.get(url, options, (res) => {
      const pieces = []
      res.on('data', (c) => pieces.push({ at: Date.now(), bytes: c }))
      res.on('error', reject)
      res.on('aborted', () => reject(new Error('aborted')))
      res.on('end', () => {
        const body = Buffer.concat(pieces.map((p) => p.bytes))
        resolve({ status: res.statusCode, headers: res.headers, body, text: body.toString(), pieces })
      })
    })
    req.setTimeout(10000, () => req.destroy(new Error('timed out')))
    req.on('error', reject)
  })
}
const readCa = (file) => readFileSync(file)

async function control(method, route, body, on = server) {
  const url = new URL(route, on.url)
  const res = await new Promise((resolve, reject) => {
    // Control calls go through whatever certificate the server shows at the moment.
    const req = https.request(url, { method, agent: false, rejectUnauthorized: false }, (r) => {
      const chunks = []
      r.on('data', (c) => chunks.push(c))
      r.on('end', () => resolve({ status: r.statusCode, json: JSON.parse(Buffer.concat(chunks).toString() || 'null') }))
    })
    req.on('error', reject)
    req.end(body === undefined ? undefined : JSON.stringify(body))
  })
  return res
}

const release = async (r) => {
  const res = await control('POST', '/_control/release', r)
  assert.equal(res.status, 200, JSON.stringify(res.json))
  return res.json
}
const fail = async (rule) => assert.equal((await control('POST', '/_control/fail', rule)).status, 200)
const manifest = async () => JSON.parse((await get('/downloads/latest.json')).text)

/** Verifies bytes against a Base64 minisign signature with the minisign command line. */
async function minisignVerifies(bytes, signatureBase64) {
  const dir = await mkdtemp(path.join(scratch, 'v-'))
  await writeFile(path.join(dir, 'f'), bytes)
  await writeFile(path.join(dir, 'f.minisig'), Buffer.from(signatureBase64, 'base64'))
  return run('minisign', ['-V', '-q', '-p', DEMO_PUBLIC_KEY, '-m', path.join(dir, 'f')]).then(
    () => true,
    () => false,
  )
}

async function zipNames(bytes) {
  const file = path.join(scratch, `z-${Date.now()}.zip`)
  await writeFile(file, bytes)
  const { stdout } = await run('python3', [
    '-c',
    'import sys, zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))',
    file,
  ])
  return stdout.trim().split('\n')
}

describe('manifest and installers', () => {
  it('answers the dashboard the app links to with a page that shows the demo key', async () => {
    const page = await get('/dashboard')
    assert.equal(page.status, 200)
    assert.match(page.headers['content-type'], /^text\/html/)
    assert.ok(page.text.includes(`<code>${DEMO_KEY}</code>`), page.text)
  })

  it('offers the release in both shapes, the entry pointing at the installer', async () => {
    await release({ version: '0.2.0', shape: 'flat' })
    const flat = await manifest()
    assert.deepEqual(Object.keys(flat), ['version', 'notes', 'pub_date', 'url', 'signature'])
    assert.match(flat.url, new RegExp(`^${server.url}/downloads/p/\\d+/tarvolink_amd64.deb$`))

    await release({ version: 'v0.3.0', platforms: ['linux-x86_64', 'darwin-aarch64'], pubDate: null, notes: null })
    const nested = await manifest()
    assert.deepEqual(Object.keys(nested), ['version', 'platforms'])
    assert.deepEqual(Object.keys(nested.platforms), ['linux-x86_64', 'darwin-aarch64'])
    assert.deepEqual(nested.platforms['linux-x86_64'], nested.platforms['darwin-aarch64'])
  })

  const kinds = [
    ['zip', 'ED', (b) => b.subarray(0, 4).equals(Buffer.from('PK\x03\x04', 'latin1'))],
    ['exe', 'Ed', (b) => b.subarray(0, 2).toString() === 'MZ'],
    ['msi', 'ED', (b) => b.subarray(0, 8).equals(Buffer.from('d0cf11e0a1b11ae1', 'hex'))],
    ['deb', 'Ed', (b) => b.subarray(0, 8).toString() === '!<arch>\n'],
    ['pdf', 'ED', (b) => b.subarray(0, 5).toString() === '%PDF-'],
  ]
  for (const [payload, algorithm, looksRight] of kinds) {
    it(`serves a ${payload} installer signed "${algorithm}" by the demo key`, async () => {
      await release({ payload, algorithm, shape: 'flat' })
      const { url, signature } = await manifest()
      const res = await get(url)
      assert.equal(res.status, 200)
      assert.equal(res.headers['content-length'], String(res.body.length))
      assert.ok(looksRight(res.body), `leading bytes of ${payload}`)
      const text = Buffer.from(signature, 'base64').toString()
      assert.equal(text.split('\n')[1].slice(0, 2), algorithm === 'Ed' ? 'RW' : 'RU') // "Ed" / "ED" in Base64
      assert.ok(await minisignVerifies(res.body, signature))
    })
  }

  it('builds a real Debian package of the offered version', async () => {
    await release({ version: '0.4.1', payload: 'deb' })
    const res = await get((await manifest()).platforms['linux-x86_64'].url)
    const file = path.join(scratch, 'p.deb')
    await writeFile(file, res.body)
    const { stdout } = await run('dpkg-deb', ['--field', file, 'Package', 'Version', 'Architecture'])
    assert.equal(stdout, 'Package: tarvolink\nVersion: 0.4.1\nArchitecture: amd64\n')

    // What a hostile package would say of itself.
    await release({ version: '0.4.1', payload: 'deb', deb: { package: 'bash', architecture: 'arm64' } })
    await writeFile(file, (await get((await manifest()).platforms['linux-x86_64'].url)).body)
    const hostile = await run('dpkg-deb', ['--field', file, 'Package', 'Version', 'Architecture'])
    assert.equal(hostile.stdout, 'Package: bash\nVersion: 0.4.1\nArchitecture: arm64\n')
  })

  it('makes the zip archives the extraction must cope with', async () => {
    const cases = [
      ['zip', ['TarvoLink-setup.exe', 'README.txt']],
      ['zip-nested', ['setup/', 'setup/TarvoLink-setup.exe']],
      ['zip-slip', ['../tarvolink-zip-slip.exe', 'TarvoLink-setup.exe']],
      ['zip-absolute', ['/tmp/tarvolink-zip-absolute.exe', 'TarvoLink-setup.exe']],
      ['zip-link', ['escape', 'escape/tarvolink-zip-link.exe', 'TarvoLink-setup.exe']],
    ]
    for (const [payload, names] of cases) {
      await release({ payload, shape: 'flat' })
      const { url, signature } = await manifest()
      const { body } = await get(url)
      assert.deepEqual(await zipNames(body), names, payload)
      assert.ok(await minisignVerifies(body, signature), payload)
    }
  })

  it('signs with another key or serves altered bytes on request', async () => {
    for (const r of [{ signer: 'other' }, { tamper: true }, { signer: 'other', algorithm: 'Ed' }]) {
      await release({ ...r, shape: 'flat', payload: 'exe' })
      const { url, signature } = await manifest()
      assert.equal(await minisignVerifies((await get(url)).body, signature), false, JSON.stringify(r))
    }
  })

  it('offers the installer file it was started with, as it is, signed', async () => {
    const answer = await release({ version: '0.1.4', payload: 'installer', platforms: ['windows-x86_64-nsis'] })
    const { url, signature } = (await manifest()).platforms['windows-x86_64-nsis']
    assert.equal(url, answer.payloadUrl)
    assert.match(url, /\/TarvoLink-installer\.exe$/)
    const res = await get(url)
    assert.deepEqual(res.body, installerBytes)
    assert.ok(await minisignVerifies(res.body, signature))
    await release({ payload: 'installer', tamper: true })
    const tampered = await manifest()
    assert.equal(
      await minisignVerifies(
        (await get(tampered.platforms['windows-x86_64'].url)).body,
        tampered.platforms['windows-x86_64'].signature,
      ),
      false,
    )
  })

  it('names itself as told in the addresses it gives out, and says what the installer payload needs', async () => {
    const named = await startUpdateServer({ port: 0, tlsDir: path.join(scratch, 'tls'), urlHost: 'localhost' })
    try {
      assert.equal(named.url, `https://localhost:${named.port}`)
      const { json: offered } = await control('GET', '/_control/manifest', undefined, named)
      assert.ok(offered.platforms['windows-x86_64'].url.startsWith(`${named.url}/downloads/p/`))
      const refused = await control('POST', '/_control/release', { payload: 'installer' }, named)
      assert.equal(refused.status, 400)
      assert.equal(refused.json.error, '"payload": "installer" needs the server started with --installer FILE')
    } finally {
      await named.close()
    }
    await assert.rejects(startUpdateServer({ port: 0, tlsDir: path.join(scratch, 'tls'), urlHost: 'example.com' }))
  })

  it('serves a given manifest with the installer filled in', async () => {
    await release({
      manifest: { name: 'v9.0.0', platforms: { 'linux-x86_64': { url: '$url', signature: '$signature' } } },
    })
    const m = await manifest()
    assert.equal(m.name, 'v9.0.0')
    assert.equal((await get(m.platforms['linux-x86_64'].url)).status, 200)
  })
})

describe('offered once', () => {
  it('offers the release until its payload is downloaded, then answers 204', async () => {
    const once = await startUpdateServer({ port: 0, tlsDir: path.join(scratch, 'tls'), offerOnce: true })
    try {
      const first = await get(once.manifestUrl, { ca: once.caFile })
      assert.equal(first.status, 200)
      // Asking again is no download: still offered.
      assert.equal((await get(once.manifestUrl, { ca: once.caFile })).status, 200)
      const { payloadUrl } = (await control('POST', '/_control/release', { version: '0.1.4' }, once)).json
      assert.equal((await get(once.manifestUrl, { ca: once.caFile })).status, 200)
      assert.equal((await get(payloadUrl, { ca: once.caFile })).status, 200)
      const after = await get(once.manifestUrl, { ca: once.caFile })
      assert.deepEqual([after.status, after.text], [204, ''])
      // A reset offers it again.
      await control('POST', '/_control/reset', undefined, once)
      assert.equal((await get(once.manifestUrl, { ca: once.caFile })).status, 200)
    } finally {
      await once.close()
    }
  })
})

describe('fault controls', () => {
  it('answers with an injected status, once when asked, then as usual', async () => {
    await fail({ path: '/downloads/latest.json', status: 404, times: 1 })
    assert.equal((await get('/downloads/latest.json')).status, 404)
    assert.equal((await get('/downloads/latest.json')).status, 200)
    for (const status of [204, 500]) {
      await fail({ path: '/downloads/latest.json', status })
      const res = await get('/downloads/latest.json')
      assert.equal(res.status, status)
      if (status === 204) assert.equal(res.body.length, 0)
    }
  })

  it('serves a body that is not JSON, and redirects', async () => {
    await fail({ path: '/downloads/latest.json', status: 200, body: '<html>not json</html>', contentType: 'text/html' })
    assert.equal((await get('/downloads/latest.json')).text, '<html>not json</html>')
    await fail({ path: '/old.json', status: 302, location: '/downloads/latest.json' })
    const moved = await get('/old.json')
    assert.equal(moved.status, 302)
    assert.equal(moved.headers.location, '/downloads/latest.json')
  })

  it('cuts a body short after announcing its full length', async () => {
    await release({ payload: 'exe', size: 1000, shape: 'flat' })
    const { url } = await manifest()
    await fail({ path: new URL(url).pathname, truncateAt: 400 })
    await assert.rejects(get(url))
  })

  it('sends a body in timed pieces, with or without Content-Length', async () => {
    await release({ payload: 'exe', size: 300, shape: 'flat' })
    const { url } = await manifest()
    const target = new URL(url).pathname
    await fail({ path: target, pieces: 3, pieceDelayMs: 150 })
    const slow = await get(url)
    assert.equal(slow.headers['content-length'], '300')
    assert.deepEqual(
      slow.pieces.map((p) => p.bytes.length),
      [100, 100, 100],
    )
    assert.ok(slow.pieces[2].at - slow.pieces[0].at >= 250, 'the pieces arrive apart')

    await fail({ path: target, noContentLength: true })
    const bare = await get(url)
    assert.equal(bare.headers['content-length'], undefined)
    assert.equal(bare.headers['transfer-encoding'], 'chunked')
    assert.equal(bare.body.length, 300)
  })

  it('shows a certificate for another host name on request', async () => {
    assert.equal((await get('/downloads/latest.json')).status, 200)
    await control('POST', '/_control/tls', { certificate: 'other-host' })
    await assert.rejects(get('/downloads/latest.json'), /altnames|Hostname\/IP does not match/)
    assert.equal((await get('/downloads/latest.json', { checkName: false })).status, 200, 'still signed by the test CA')
    await control('POST', '/_control/reset')
    assert.equal((await get('/downloads/latest.json')).status, 200)
  })

  it('shows certificates nobody trusts on request and logs what came over each connection', async () => {
    for (const certificate of ['unknown-ca', 'self-signed']) {
      await control('POST', '/_control/reset')
      await control('POST', '/_control/tls', { certificate })
      await assert.rejects(get('/downloads/latest.json'), /certificate/)
      const { connections } = (await control('GET', '/_control/connections')).json
      assert.deepEqual(
        connections.filter((c) => c.bytes > 0).map((c) => c.start.split(' ', 2).join(' ')),
        ['POST /_control/tls', 'GET /_control/connections'],
      )
    }
    await control('POST', '/_control/reset')
    assert.equal((await get('/downloads/latest.json')).status, 200)
    const [first] = (await control('GET', '/_control/connections')).json.connections
    assert.equal(first.certificate, 'default')
    assert.equal(first.start, 'GET /downloads/latest.json HTTP/')
    assert.ok(first.bytes > first.start.length)
  })

  it('records what the client sent', async () => {
    await get('/downloads/latest.json', {
      headers: { 'User-Agent': 'tarvolink-updater/0.1.3', Accept: 'application/json' },
    })
    const [entry] = (await control('GET', '/_control/requests')).json.requests
    assert.equal(entry.url, '/downloads/latest.json')
    assert.equal(entry.userAgent, 'tarvolink-updater/0.1.3')
    assert.equal(entry.accept, 'application/json')
    assert.equal(entry.acceptEncoding, null)
  })

  it('refuses malformed rules and releases with a reason', () => {
    const rules = [
      [{ status: 500 }, /exactly one of "path" or "prefix"/],
      [{ path: '/x' }, /no effect/],
      [{ path: '/x', status: 200, location: '/y' }, /3xx/],
      [{ path: '/x', pieceDelayMs: 10 }, /needs "pieces"/],
      [{ path: '/x', hang: true, status: 500 }, /sends no status/],
    ]
    for (const [input, message] of rules) assert.match(parseRule(input).error, message)
    const releases = [
      [{ payload: 'apk' }, /"payload" must be one of/],
      [{ algorithm: 'ed' }, /"Ed" or "ED"/],
      [{ payload: 'deb', size: 300 }, /exe, msi and pdf/],
      [{ colour: 'red' }, /unknown release member/],
    ]
    for (const [input, message] of releases) assert.match(parseRelease(input).error, message)
  })
})

describe('proxy', () => {
  function connect(target) {
    const proxy = new URL(server.proxyUrl)
    return new Promise((resolve, reject) => {
      const req = http.request({
        host: proxy.hostname,
        port: proxy.port,
        method: 'CONNECT',
        path: target,
        agent: false,
      })
      req.on('connect', (res, socket) => resolve({ status: res.statusCode, socket }))
      req.on('error', reject)
      req.end()
    })
  }

  // Table: the tunnel's target, and the target of the request sent through it (origin or
  // absolute form, which HTTP/1.1 servers must both accept).
  const tunnels = [
    ['127.0.0.1', '/downloads/latest.json'],
    ['localhost', 'https://localhost:PORT/downloads/latest.json'],
  ]
  for (const [host, target] of tunnels) {
    it(`tunnels to the update server at ${host} and records the tunnel (${target})`, async () => {
      const asked = target.replace('PORT', server.port)
      const { status, socket } = await connect(`${host}:${server.port}`)
      assert.equal(status, 200)
      const secure = tls.connect({ socket, host: '127.0.0.1', ca: readCa(server.caFile) })
      await once(secure, 'secureConnect')
      secure.end(`GET ${asked} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`)
      const chunks = []
      for await (const c of secure) chunks.push(c)
      assert.match(Buffer.concat(chunks).toString(), /^HTTP\/1\.1 200 OK/)
      const log = (await control('GET', '/_control/requests')).json.requests
      assert.deepEqual(
        log.map((e) => [e.method, e.url]),
        [
          ['CONNECT', `${host}:${server.port}`],
          ['GET', asked],
        ],
      )
    })
  }

  it('refuses to tunnel anywhere but loopback', async () => {
    const { status, socket } = await connect('192.0.2.1:443')
    socket.destroy()
    assert.equal(status, 403)
  })
})
