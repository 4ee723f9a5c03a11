// Tests of the loopback gateway. Run with `node --test dev/gateway/`.
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { spawn } from 'node:child_process'
import { inflateSync } from 'node:zlib'
import { fileURLToPath } from 'node:url'
import { DEFAULT_ORIGINS, DEMO_KEY, EMPTY_KEY, NO_DATA_KEY, startGateway } from './server.mjs'
import { PNG_SIGNATURE, crc32 } from './png.mjs'

const EXTRA_ORIGIN = 'http://extra.localhost'
const SERVER_FILE = fileURLToPath(new URL('./server.mjs', import.meta.url))

let gw
before(async () => {
  gw = await startGateway({ port: 0, allowOrigins: [EXTRA_ORIGIN] })
})
after(() => gw.close())

/** One request on a fresh connection. Rejects when no HTTP reply arrives. */
function request(path, { method = 'GET', headers = {}, body, timeoutMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(gw.url)
    // Options rather than a URL string, so that a bare trailing "?" is sent as given.
    const req = http.request({ hostname, port, path, method, headers, agent: false }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('error', reject)
      res.on('end', () => {
        const buf = Buffer.concat(chunks)
        resolve({
          status: res.statusCode,
          headers: res.headers,
          body: buf,
          text: buf.toString('utf8'),
          json: () => JSON.parse(buf.toString('utf8')),
        })
      })
    })
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`timed out after ${timeoutMs} ms`)))
    req.on('error', reject)
    req.end(body)
  })
}

const withKey = (key = DEMO_KEY, extra = {}) => ({
  headers: { 'x-tarvo-key': key, 'x-tarvo-client': 'desktop', ...extra },
})
const control = (path, rule) =>
  request(`/_control/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: rule === undefined ? undefined : typeof rule === 'string' ? rule : JSON.stringify(rule),
  })

async function getJson(path, opts) {
  const res = await request(path, opts)
  assert.equal(res.status, 200, `${path}: ${res.text}`)
  assert.match(res.headers['content-type'], /^application\/json/)
  return res.json()
}

describe('catalogue and detail', () => {
  let entries
  let details
  before(async () => {
    entries = (await getJson('/v1/apis')).data
    details = await Promise.all(
      entries.map(async (e) => (await getJson(`/v1/apis/${encodeURIComponent(e.slug)}`)).data),
    )
  })

  it('lists at least 40 well-formed APIs over at least 8 categories', () => {
    assert.ok(entries.length >= 40, `only ${entries.length} entries`)
    assert.ok(new Set(entries.map((e) => e.category)).size >= 8)
    assert.equal(new Set(entries.map((e) => e.slug)).size, entries.length, 'slugs are unique')
    for (const e of entries) {
      assert.match(e.slug, /^[a-z0-9-]+$/, 'catalogue slugs are url-safe')
      for (const m of ['title', 'description', 'category', 'uptimeStatus'])
        assert.equal(typeof e[m], 'string', `${e.slug}.${m}`)
      assert.equal(typeof e.keyIncluded, 'boolean', e.slug)
      assert.ok(Number.isInteger(e.endpointCount), e.slug)
      if ('uptime' in e) assert.ok(e.uptime === null || typeof e.uptime === 'number', e.slug)
    }
  })

  it('covers every health and access case the page distinguishes', () => {
    const cases = {
      'uptime absent': (e) => !('uptime' in e),
      'uptime null': (e) => e.uptime === null,
      'uptime 0 (known, falsy)': (e) => e.uptime === 0,
      'uptime 94.9 (warn)': (e) => e.uptime === 94.9 && e.uptimeStatus !== 'down',
      'uptime 95 (ok boundary)': (e) => e.uptime === 95 && e.uptimeStatus !== 'down',
      'uptime 99.98': (e) => e.uptime === 99.98,
      'uptime 100': (e) => e.uptime === 100,
      'down with an uptime number': (e) => e.uptimeStatus === 'down' && typeof e.uptime === 'number' && e.uptime > 0,
      'down without an uptime': (e) => e.uptimeStatus === 'down' && (e.uptime ?? null) === null,
      'degraded word but ok class': (e) => e.uptimeStatus === 'degraded' && e.uptime >= 95,
      'other status word, no uptime': (e) =>
        !['down', 'operational', 'degraded'].includes(e.uptimeStatus) && e.uptime == null,
      'key included': (e) => e.keyIncluded === true,
      'bring your own key': (e) => e.keyIncluded === false,
      'one endpoint': (e) => e.endpointCount === 1,
    }
    for (const [name, test] of Object.entries(cases)) assert.ok(entries.some(test), `no entry for: ${name}`)
    const warnTies = entries.filter((e) => e.uptimeStatus !== 'down' && e.uptime < 95).map((e) => e.uptime)
    assert.ok(
      warnTies.some((u, i) => warnTies.indexOf(u) !== i),
      'two degraded entries share an uptime',
    )
  })

  it('answers each detail with the entry members and well-formed endpoints', () => {
    const seen = {
      methods: new Set(),
      in: new Set(),
      noParams: 0,
      exampleAbsent: 0,
      exampleEmpty: 0,
      descriptionAbsent: 0,
    }
    details.forEach((d, i) => {
      const e = entries[i]
      for (const m of ['slug', 'title', 'description', 'category', 'keyIncluded', 'uptimeStatus'])
        assert.equal(d[m], e[m], `${e.slug}.${m}`)
      assert.equal('uptime' in d, 'uptime' in e)
      assert.equal(typeof d.baseUrl, 'string')
      assert.ok(d.endpoints.length >= 1 && d.endpoints.length <= 8, `${e.slug} has ${d.endpoints.length} endpoints`)
      assert.equal(d.endpoints.length, e.endpointCount, `${e.slug} endpointCount`)
      assert.equal(new Set(d.endpoints.map((x) => x.operationId)).size, d.endpoints.length)
      for (const ep of d.endpoints) {
        for (const m of ['operationId', 'method', 'path', 'summary'])
          assert.equal(typeof ep[m], 'string', `${e.slug} ${m}`)
        assert.ok(Array.isArray(ep.params))
        assert.ok(!('reply' in ep) && !('sample' in ep), 'internal members stay internal')
        seen.methods.add(ep.method)
        if (ep.params.length === 0) seen.noParams++
        assert.equal(
          new Set(ep.params.map((p) => p.name)).size,
          ep.params.length,
          `${e.slug}/${ep.operationId} param names`,
        )
        for (const p of ep.params) {
          assert.equal(typeof p.name, 'string')
          assert.equal(typeof p.required, 'boolean')
          assert.equal(typeof p.type, 'string')
          seen.in.add(p.in)
          if (!('example' in p)) seen.exampleAbsent++
          if (p.example === '') seen.exampleEmpty++
          if (!('description' in p)) seen.descriptionAbsent++
        }
      }
    })
    for (const m of ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'])
      assert.ok(seen.methods.has(m), `method ${m}`)
    for (const w of ['query', 'path', 'header']) assert.ok(seen.in.has(w), `in ${w}`)
    for (const k of ['noParams', 'exampleAbsent', 'exampleEmpty', 'descriptionAbsent']) assert.ok(seen[k] > 0, k)
  })

  it('decodes percent-encoded slugs and rejects unknown or malformed ones', async () => {
    const hidden = await getJson('/v1/apis/legacy%20feeds%2Fv1')
    assert.equal(hidden.data.slug, 'legacy feeds/v1')
    assert.ok(!entries.some((e) => e.slug === 'legacy feeds/v1'), 'the odd slug is not listed')
    for (const [path, status] of [
      ['/v1/apis/no-such-api', 404],
      ['/v1/apis/legacy feeds/v1', 404],
      ['/v1/apis/%E0%A4%A', 400],
    ]) {
      const res = await request(path.replace(/ /g, '%20'))
      assert.equal(res.status, status, path)
      assert.equal(res.json().error.status, status)
    }
  })
})

describe('SDK replies', () => {
  const shapes = {
    string: (d) => typeof d === 'string' && d.includes('x-tarvo-key'),
    code: (d) => typeof d?.code === 'string' && d.code.length > 0 && !('files' in d),
    'code and files': (d) => typeof d?.code === 'string' && Array.isArray(d.files),
    files: (d) =>
      Array.isArray(d?.files) &&
      d.files.length === 2 &&
      d.files.every((f) => typeof f.content === 'string') &&
      !('code' in d),
    'empty files': (d) => Array.isArray(d?.files) && d.files.length === 0,
    'empty code': (d) => d?.code === '',
    'file without content': (d) => Array.isArray(d?.files) && d.files.some((f) => !('content' in f)),
    number: (d) => d === 42,
    'other object': (d) => d?.unsupported === true && !('code' in d) && !('files' in d),
    array: (d) => Array.isArray(d),
    null: (d) => d === null,
  }
  const table = [
    ['weather-now', 'typescript', 'string'],
    ['weather-now', 'python', 'code'],
    ['weather-now', 'rust', 'files'],
    ['weather-now', 'go', 'code and files'],
    ['legacy%20feeds%2Fv1', 'python', 'code'],
    ['http-echo', 'typescript', 'empty files'],
    ['http-echo', 'python', 'empty code'],
    ['http-echo', 'rust', 'number'],
    ['http-echo', 'go', 'other object'],
    ['legacy-sms', 'typescript', 'null'],
    ['legacy-sms', 'rust', 'file without content'],
    ['legacy-sms', 'go', 'array'],
  ]
  for (const [slug, lang, shape] of table) {
    it(`${slug} in ${lang} gives ${shape}`, async () => {
      const body = await getJson(`/v1/apis/${slug}/sdk?lang=${lang}`)
      assert.ok('data' in body)
      assert.ok(shapes[shape](body.data), JSON.stringify(body.data).slice(0, 200))
    })
  }

  it('answers legacy-sms in python with an envelope without data', async () => {
    assert.ok(!('data' in (await getJson('/v1/apis/legacy-sms/sdk?lang=python'))))
  })

  it('refuses unknown languages and APIs', async () => {
    for (const [path, status] of [
      ['/v1/apis/weather-now/sdk?lang=java', 400],
      ['/v1/apis/weather-now/sdk', 400],
      ['/v1/apis/weather-now/sdk?lang=Go', 400],
      ['/v1/apis/nope/sdk?lang=go', 404],
    ]) {
      const res = await request(path)
      assert.equal(res.status, status, path)
      assert.equal(res.json().error.status, status)
    }
  })
})

describe('endpoint calls', () => {
  it('echoes the query as form values in the order received, and the client header', async () => {
    const res = await request('/v1/call/http-echo/echo?b=1&message=a+b%26c%20d&b=2&empty=', withKey())
    assert.equal(res.status, 200)
    assert.equal(res.headers['content-type'], 'application/json; charset=utf-8')
    const { received } = res.json()
    assert.deepEqual(received.query, [
      { name: 'b', value: '1' },
      { name: 'message', value: 'a b&c d' },
      { name: 'b', value: '2' },
      { name: 'empty', value: '' },
    ])
    assert.equal(received.rawQuery, 'b=1&message=a+b%26c%20d&b=2&empty=')
    assert.equal(received.keyPresent, true)
    assert.equal(received.client, 'desktop')
    assert.ok(!res.text.includes(DEMO_KEY), 'the key is never echoed')
  })

  it('tells a bare call path from one with an empty query', async () => {
    const bare = (await request('/v1/call/http-echo/echo', withKey())).json().received
    assert.deepEqual([bare.url, bare.rawQuery, bare.query], ['/v1/call/http-echo/echo', null, []])
    const empty = (await request('/v1/call/http-echo/echo?', withKey())).json().received
    assert.deepEqual([empty.url, empty.rawQuery], ['/v1/call/http-echo/echo?', ''])
  })

  it('refuses calls without a known key', async () => {
    const cases = [
      {},
      { 'x-tarvo-key': '' },
      { 'x-tarvo-key': 'tvk_live_unknown_123' },
      { 'x-tarvo-key': 'sk-not-a-tarvo-key' },
      { 'x-tarvo-key': ` ${DEMO_KEY}x` },
    ]
    for (const headers of cases) {
      const res = await request('/v1/call/http-echo/echo?message=x', { headers })
      assert.equal(res.status, 401, JSON.stringify(headers))
      assert.equal(res.json().error.status, 401)
    }
  })

  const kinds = [
    // [path, status, content type (null: header absent), check of the body]
    [
      '/v1/call/weather-now/getCurrent?city=Oslo',
      200,
      'application/json; charset=utf-8',
      (r) => r.json().result.city === 'Tallinn',
    ],
    [
      '/v1/call/whois-lookup/lookupDomain?domain=example.com',
      200,
      'text/plain; charset=utf-8',
      (r) => r.text.includes('EXAMPLE.COM') && r.text.includes('% domain = example.com'),
    ],
    ['/v1/call/placeholder-images/gradient', 200, 'image/png', (r) => r.body.subarray(0, 8).equals(PNG_SIGNATURE)],
    ['/v1/call/placeholder-images/thumbnail', 200, 'IMAGE/PNG', (r) => r.body.subarray(0, 8).equals(PNG_SIGNATURE)],
    [
      '/v1/call/placeholder-images/palette',
      200,
      'application/json; charset=utf-8',
      (r) => r.json().result.colours.length === 5,
    ],
    [
      '/v1/call/iban-check/validate?iban=GB82+WEST+1234+5698+7654+32',
      200,
      'application/json; charset=utf-8',
      (r) => r.json().valid === true,
    ],
    [
      '/v1/call/iban-check/validate?iban=GB82+WEST+1234+5698+7654+33',
      422,
      'application/json; charset=utf-8',
      (r) => r.json().error.field === 'iban',
    ],
    [
      '/v1/call/live-scores/streamEvents?matchId=m_1',
      500,
      'application/json; charset=utf-8',
      (r) => r.json().error.status === 500,
    ],
    [
      '/v1/call/package-info/getPackage?name=left-pad',
      200,
      'application/json; charset=utf-8',
      (r) => r.json().result.latest === '1.3.0',
    ],
    [
      '/v1/call/package-info/getPackage?name=no-such-pkg',
      404,
      'application/json; charset=utf-8',
      (r) => /no-such-pkg/.test(r.json().error.message),
    ],
    [
      '/v1/call/http-echo/missingResource',
      404,
      'application/json; charset=utf-8',
      (r) => r.json().error.status === 404,
    ],
    ['/v1/call/http-echo/ping', 200, null, (r) => r.text === 'pong\n'],
    ['/v1/call/http-echo/describeOptions', 204, null, (r) => r.body.length === 0],
    [
      '/v1/call/http-echo/brokenJson',
      200,
      'application/json; charset=utf-8',
      (r) => {
        assert.throws(() => r.json(), SyntaxError)
        return true
      },
    ],
    [
      '/v1/call/ip-geolocation/lookupSelf',
      503,
      'application/json; charset=utf-8',
      (r) => r.json().error.status === 503,
    ],
    [
      '/v1/call/currency-rates/convert?from=EUR&to=+%20',
      400,
      'application/json; charset=utf-8',
      (r) => r.json().error.missing.join() === 'to,amount',
    ],
    [
      '/v1/call/legacy%20feeds%2Fv1/listItems',
      200,
      'application/json; charset=utf-8',
      (r) => r.json().api === 'legacy feeds/v1',
    ],
    [
      '/v1/call/http-echo/noSuchOp',
      404,
      'application/json; charset=utf-8',
      (r) => /noSuchOp/.test(r.json().error.message),
    ],
    ['/v1/call/no-such-api/echo', 404, 'application/json; charset=utf-8', (r) => r.json().error.status === 404],
  ]
  for (const [path, status, type, check] of kinds) {
    it(`${path} answers ${status} ${type ?? '(no Content-Type)'}`, async () => {
      const res = await request(path, withKey())
      assert.equal(res.status, status, res.text)
      assert.equal(res.headers['content-type'], type ?? undefined)
      assert.ok(check(res))
    })
  }
})

describe('streamed replies', () => {
  /**
   * Reads a call's reply on a connection of its own, counting its bytes and keeping the first
   * and last line, until it ends or `stopAfter` bytes have come; then the client goes away.
   */
  function readStream(path, stopAfter = Infinity) {
    return new Promise((resolve, reject) => {
      const { hostname, port } = new URL(gw.url)
      const req = http.request({ hostname, port, path, agent: false, ...withKey() }, (res) => {
        let size = 0
        let first = null
        let last = Buffer.alloc(0)
        res.on('data', (chunk) => {
          first ??= chunk.subarray(0, 64).toString('latin1')
          last = Buffer.concat([last, chunk]).subarray(-64)
          size += chunk.length
          if (size >= stopAfter) {
            req.destroy()
            resolve({ res, size, first, last: last.toString('latin1'), ended: false })
          }
        })
        res.on('end', () => resolve({ res, size, first, last: last.toString('latin1'), ended: true }))
        res.on('error', () => {})
      })
      req.setTimeout(20_000, () => req.destroy(new Error('no end within 20 s')))
      req.on('error', (err) => (err.code === 'ECONNRESET' ? undefined : reject(err)))
      req.end()
    })
  }
  const streams = async () => (await request('/_control/streams')).json()
  async function waitForNoOpenStream() {
    for (let tries = 0; (await streams()).open !== 0; tries++) {
      assert.ok(tries < 100, 'a stream still runs 5 s after its client went away')
      await new Promise((r) => setTimeout(r, 50))
    }
  }

  it('answers 64 MiB of numbered lines with their size given', async () => {
    const { res, size, first, last, ended } = await readStream('/v1/call/http-echo/largeReply')
    assert.equal(ended, true)
    assert.equal(res.statusCode, 200)
    assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8')
    assert.equal(res.headers['content-length'], String(64 * 1024 * 1024))
    assert.equal(size, 64 * 1024 * 1024)
    assert.equal(first, `line 000000001${' '.repeat(49)}\n`)
    assert.equal(last, `line 001048576${' '.repeat(49)}\n`)
  })

  it('streams without end until the client goes away, and then stops', async () => {
    await waitForNoOpenStream()
    const before = (await streams()).abandoned
    const { res, size, ended } = await readStream('/v1/call/http-echo/endlessStream', 8 * 1024 * 1024)
    assert.equal(ended, false)
    assert.equal(res.headers['content-length'], undefined)
    assert.equal(res.headers['transfer-encoding'], 'chunked')
    assert.ok(size >= 8 * 1024 * 1024)
    await waitForNoOpenStream()
    assert.equal((await streams()).abandoned, before + 1)
  })
})

/** Walks the chunks of a PNG, checking every CRC. Returns { width, height, colourType, pixels }. */
function decodePng(buf) {
  assert.ok(buf.subarray(0, 8).equals(PNG_SIGNATURE), 'signature')
  const types = []
  const idat = []
  let header
  for (let at = 8; at < buf.length;) {
    const len = buf.readUInt32BE(at)
    const type = buf.toString('latin1', at + 4, at + 8)
    const data = buf.subarray(at + 8, at + 8 + len)
    assert.equal(buf.readUInt32BE(at + 8 + len), crc32(buf.subarray(at + 4, at + 8), data), `CRC of ${type}`)
    types.push(type)
    if (type === 'IHDR')
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colourType: data[9] }
    if (type === 'IDAT') idat.push(data)
    at += 12 + len
  }
  assert.deepEqual([types[0], types.at(-1)], ['IHDR', 'IEND'])
  const raw = inflateSync(Buffer.concat(idat))
  const stride = 1 + header.width * 3
  assert.equal(raw.length, stride * header.height, 'inflated size')
  const pixel = (x, y) => [...raw.subarray(y * stride + 1 + x * 3, y * stride + 4 + x * 3)]
  return { ...header, pixel }
}

describe('PNG images', () => {
  it('computes the standard CRC-32', () => {
    assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926)
    assert.equal(crc32(Buffer.from('1234'), Buffer.from('56789')), 0xcbf43926)
  })

  it('serves a valid 64×64 gradient with correct corners', async () => {
    const png = decodePng((await request('/v1/call/placeholder-images/gradient', withKey())).body)
    assert.deepEqual([png.width, png.height, png.depth, png.colourType], [64, 64, 8, 2])
    assert.deepEqual(png.pixel(0, 0), [0, 0, 176])
    assert.deepEqual(png.pixel(63, 0), [255, 0, 176])
    assert.deepEqual(png.pixel(63, 63), [255, 255, 176])
  })

  it('honours size parameters and refuses bad ones', async () => {
    const wide = decodePng((await request('/v1/call/placeholder-images/gradient?width=200&height=1', withKey())).body)
    assert.deepEqual([wide.width, wide.height], [200, 1])
    const swatch = decodePng((await request('/v1/call/placeholder-images/thumbnail?size=3', withKey())).body)
    assert.deepEqual([swatch.width, swatch.height], [3, 3])
    for (const q of ['width=0', 'width=513', 'height=2.5', 'width=abc']) {
      const res = await request(`/v1/call/placeholder-images/gradient?${q}`, withKey())
      assert.equal(res.status, 400, q)
    }
  })
})

describe('keys, health and font stylesheet', () => {
  it('answers /v1/keys by key', async () => {
    const table = [
      [
        DEMO_KEY,
        200,
        (b) =>
          b.data.keys[0].usage === 12873 &&
          b.data.keys[0].plan === 'Builder' &&
          b.data.keys[0].prefix.startsWith('tvk_live_'),
      ],
      [EMPTY_KEY, 200, (b) => Array.isArray(b.data.keys) && b.data.keys.length === 0],
      [NO_DATA_KEY, 200, (b) => !('data' in b)],
      ['tvk_live_unknown_00000000000000', 401, (b) => b.error.status === 401],
      [undefined, 401, (b) => b.error.status === 401],
    ]
    for (const [key, status, check] of table) {
      const res = await request('/v1/keys', { headers: key ? { 'x-tarvo-key': key } : {} })
      assert.equal(res.status, status, String(key))
      assert.ok(check(res.json()), String(key))
      if (key) assert.ok(!res.text.includes(key), 'the full key is never echoed')
    }
  })

  it('answers /health and /css2', async () => {
    assert.deepEqual(await getJson('/health'), { status: 'ok' })
    const css = await request('/css2?family=Inter:wght@400;600&display=swap')
    assert.equal(css.status, 200)
    assert.match(css.headers['content-type'], /^text\/css/)
    assert.match(css.text, /^\/\*[\s\S]*\*\/\s*$/)
  })
})

describe('CORS', () => {
  const preflight = (origin) =>
    request('/v1/call/http-echo/echo', {
      method: 'OPTIONS',
      headers: {
        origin,
        'access-control-request-method': 'GET',
        'access-control-request-headers': 'x-tarvo-key,x-tarvo-client',
      },
    })

  for (const origin of [...DEFAULT_ORIGINS, EXTRA_ORIGIN]) {
    it(`allows ${origin}`, async () => {
      const pre = await preflight(origin)
      assert.equal(pre.status, 204)
      assert.equal(pre.headers['access-control-allow-origin'], origin)
      assert.match(pre.headers['access-control-allow-methods'], /\bGET\b/)
      const allowed = pre.headers['access-control-allow-headers'].split(/\s*,\s*/)
      for (const h of ['accept', 'x-tarvo-key', 'x-tarvo-client', 'content-type']) assert.ok(allowed.includes(h), h)
      // Error replies carry the headers too, or the page would see a network error instead of the status.
      for (const path of ['/v1/apis', '/v1/keys', '/v1/apis/no-such-api']) {
        const res = await request(path, { headers: { origin } })
        assert.equal(res.headers['access-control-allow-origin'], origin, path)
        assert.match(res.headers.vary, /Origin/)
        const exposed = res.headers['access-control-expose-headers'].split(/\s*,\s*/)
        assert.deepEqual(exposed, ['Content-Type', 'Content-Length', 'Date', 'X-Request-Id'], path)
      }
    })

    it(`gives every call reply a request id for ${origin}`, async () => {
      const ids = []
      for (let i = 0; i < 2; i++) {
        const res = await request('/v1/call/http-echo/ping', withKey(DEMO_KEY, { origin }))
        assert.match(res.headers['x-request-id'], /^[0-9a-f-]{36}$/)
        ids.push(res.headers['x-request-id'])
      }
      assert.notEqual(ids[0], ids[1])
    })
  }

  it('gives other origins and origin-less requests no CORS headers', async () => {
    for (const origin of ['https://evil.example', 'tarvolink://app.evil', 'null']) {
      const pre = await preflight(origin)
      const get = await request('/v1/apis', { headers: { origin } })
      for (const res of [pre, get]) {
        assert.deepEqual(
          Object.keys(res.headers).filter((h) => h.startsWith('access-control-')),
          [],
          origin,
        )
      }
    }
    const plain = await request('/v1/apis')
    assert.equal(plain.headers['access-control-allow-origin'], undefined)
  })
})

describe('control interface', () => {
  beforeEach(async () => {
    assert.equal((await control('reset')).status, 200)
  })

  it('answers an exact path with a status, keeping CORS, ignoring the query', async () => {
    await control('fail', { path: '/v1/apis', status: 503 })
    for (const path of ['/v1/apis', '/v1/apis?x=1']) {
      const res = await request(path, { headers: { origin: 'tarvolink://app' } })
      assert.equal(res.status, 503, path)
      assert.equal(res.headers['access-control-allow-origin'], 'tarvolink://app')
    }
    assert.equal((await request('/v1/apis/weather-now')).status, 200, 'other paths are untouched')
    assert.equal((await request('/v1/apis/')).status, 404, 'the match is exact')
  })

  it('answers a body that is not JSON', async () => {
    await control('fail', { path: '/v1/apis/weather-now', body: 'not json', contentType: 'application/json' })
    const res = await request('/v1/apis/weather-now')
    assert.deepEqual([res.status, res.headers['content-type'], res.text], [200, 'application/json', 'not json'])
  })

  it('answers with a redirect', async () => {
    await control('fail', { prefix: '/v1/call/', status: 307, location: 'http://127.0.0.1:9/elsewhere' })
    const res = await request('/v1/call/weather-now/getCurrent')
    assert.deepEqual([res.status, res.headers.location], [307, 'http://127.0.0.1:9/elsewhere'])
  })

  it('answers by a rule only as many times as it says, then as usual', async () => {
    await control('fail', { path: '/v1/apis', status: 301, location: 'http://127.0.0.1:9/elsewhere', times: 1 })
    const moved = await request('/v1/apis')
    assert.deepEqual([moved.status, moved.headers.location], [301, 'http://127.0.0.1:9/elsewhere'])
    assert.equal(moved.headers['cache-control'], undefined, 'a redirect without cache headers, as found')
    assert.equal((await request('/v1/apis')).status, 200)
    assert.deepEqual((await request('/_control/rules')).json().rules, [])
  })

  it('can send a body without Content-Type', async () => {
    await control('fail', { path: '/health', status: 200, body: '', contentType: '' })
    const res = await request('/health')
    assert.deepEqual([res.status, res.headers['content-type'], res.text], [200, undefined, ''])
  })

  it('delays the normal reply', async () => {
    await control('fail', { path: '/health', delayMs: 300 })
    const t0 = Date.now()
    const res = await request('/health')
    assert.ok(Date.now() - t0 >= 290, `took ${Date.now() - t0} ms`)
    assert.deepEqual(res.json(), { status: 'ok' })
  })

  it('hangs until reset, then drops the connection', async () => {
    await control('fail', { path: '/v1/keys', hang: true })
    let settled = false
    const outcome = request('/v1/keys', withKey())
      .then(
        () => 'replied',
        (err) => err,
      )
      .finally(() => {
        settled = true
      })
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(settled, false, 'still waiting')
    await control('reset')
    assert.match(String(await outcome), /socket hang up|ECONNRESET/)
    assert.equal((await request('/v1/keys', withKey())).status, 200)
  })

  it('drops the connection without a reply', async () => {
    await control('fail', { path: '/health', drop: true })
    await assert.rejects(request('/health'), /socket hang up|ECONNRESET/)
  })

  it('matches prefixes, exact paths first, then the longest prefix', async () => {
    await control('fail', { prefix: '/v1/call/', status: 502 })
    await control('fail', { prefix: '/v1/call/http-echo/', status: 429 })
    await control('fail', { path: '/v1/call/http-echo/ping', status: 418 })
    const cases = [
      ['/v1/call/weather-now/getCurrent?city=x', 502],
      ['/v1/call/http-echo/echo', 429],
      ['/v1/call/http-echo/ping', 418],
      ['/v1/apis', 200],
    ]
    for (const [path, status] of cases) assert.equal((await request(path, withKey())).status, status, path)
  })

  it('replaces a rule for the same path, and reset clears all', async () => {
    await control('fail', { path: '/health', status: 500 })
    await control('fail', { path: '/health', status: 503 })
    const rules = (await request('/_control/rules')).json().rules
    assert.deepEqual(rules, [{ path: '/health', status: 503 }])
    assert.equal((await request('/health')).status, 503)
    await control('reset')
    assert.equal((await request('/health')).status, 200)
    assert.deepEqual((await request('/_control/rules')).json().rules, [])
  })

  it('refuses malformed rules without changing the rule set', async () => {
    await control('fail', { path: '/health', status: 500 })
    const bad = [
      'not json',
      '[]',
      '{}',
      { status: 500 },
      { path: '/a', prefix: '/b', status: 500 },
      { path: 'v1/apis', status: 500 },
      { path: '/a?x=1', status: 500 },
      { path: '/a', status: 99 },
      { path: '/a', status: '503' },
      { path: '/a', delayMs: -1 },
      { path: '/a', hang: true, status: 500 },
      { path: '/a', hang: true, drop: true },
      { path: '/a', hang: 'yes' },
      { path: '/a', contentType: 'text/plain' },
      { path: '/a', bogus: 1, status: 500 },
      { path: '/a' },
      { path: '/a', status: 200, location: '/b' },
      { path: '/a', status: 302, location: 'line\nbreak' },
      { path: '/a', status: 500, times: 0 },
      { path: '/a', status: 500, times: 1.5 },
    ]
    for (const rule of bad) {
      const res = await control('fail', rule)
      assert.equal(res.status, 400, JSON.stringify(rule))
      assert.equal(typeof res.json().error.message, 'string')
    }
    assert.deepEqual((await request('/_control/rules')).json().rules, [{ path: '/health', status: 500 }])
  })

  it('serves a catalogue of any size built from the demo entries, until reset', async () => {
    const demo = (await getJson('/v1/apis')).data
    const size = 3 * demo.length + 2
    assert.deepEqual((await control('catalogue', { size })).json(), { ok: true, size })
    const res = await request('/v1/apis', { headers: { origin: 'tarvolink://app' } })
    assert.equal(res.headers['access-control-allow-origin'], 'tarvolink://app')
    const big = res.json()
    assert.equal(big.meta.count, size)
    assert.equal(big.data.length, size)
    assert.equal(new Set(big.data.map((e) => e.slug)).size, size, 'slugs stay unique')
    assert.deepEqual(big.data.slice(0, demo.length), demo, 'the first round is the demo catalogue')
    const copy = big.data[2 * demo.length + 1]
    assert.deepEqual(copy, { ...demo[1], slug: `${demo[1].slug}-3`, title: `${demo[1].title} 3` })
    assert.equal((await request(`/v1/apis/${demo[1].slug}`)).status, 200)

    await control('catalogue', { size: 0 })
    assert.deepEqual(await getJson('/v1/apis'), { data: [], meta: { count: 0 } })
    await control('catalogue', { size: null })
    assert.deepEqual((await getJson('/v1/apis')).data, demo)
    await control('catalogue', { size: 5 })
    await control('reset')
    assert.deepEqual((await getJson('/v1/apis')).data, demo)
  })

  it('refuses a malformed catalogue request and keeps the catalogue it serves', async () => {
    await control('catalogue', { size: 2 })
    for (const body of [
      'not json',
      '[]',
      '{}',
      { size: -1 },
      { size: 1.5 },
      { size: '5' },
      { size: 100_001 },
      { size: 1, extra: true },
    ]) {
      const res = await control('catalogue', body)
      assert.equal(res.status, 400, JSON.stringify(body))
      assert.equal(typeof res.json().error.message, 'string')
    }
    assert.equal((await getJson('/v1/apis')).data.length, 2)
  })

  it('logs the last 200 requests with key presence but never the key', async () => {
    await request('/_control/requests', { method: 'DELETE' })
    await request('/v1/keys?x=1', {
      headers: { 'x-tarvo-key': DEMO_KEY, origin: 'tarvolink://app', 'x-tarvo-client': 'desktop' },
    })
    await request('/v1/apis', { headers: { accept: 'application/json' } })
    const log = (await request('/_control/requests')).json().requests
    assert.ok(!JSON.stringify(log).includes(DEMO_KEY))
    assert.deepEqual(
      log.map(({ method, url, origin, keyPresent, client, accept }) => ({
        method,
        url,
        origin,
        keyPresent,
        client,
        accept,
      })),
      [
        {
          method: 'GET',
          url: '/v1/keys?x=1',
          origin: 'tarvolink://app',
          keyPresent: true,
          client: 'desktop',
          accept: null,
        },
        { method: 'GET', url: '/v1/apis', origin: null, keyPresent: false, client: null, accept: 'application/json' },
      ],
    )
    for (let i = 0; i < 205; i++) await request(`/health?n=${i}`)
    const full = (await request('/_control/requests')).json().requests
    assert.equal(full.length, 200)
    assert.deepEqual([full[0].url, full.at(-1).url], ['/health?n=5', '/health?n=204'])
  })
})

describe('command line', { timeout: 20000 }, () => {
  /** Starts the server as a child process, killed after the test if it still runs. */
  function run(t, args) {
    const child = spawn(process.execPath, [SERVER_FILE, ...args], { stdio: ['ignore', 'pipe', 'pipe'] })
    t.after(() => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
    })
    let out = ''
    let err = ''
    child.stdout.on('data', (d) => {
      out += d
    })
    child.stderr.on('data', (d) => {
      err += d
    })
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, out, err })))
    const firstLine = new Promise((resolve) => {
      child.stdout.on('data', () => {
        if (out.includes('\n')) resolve(out.split('\n')[0])
      })
      exited.then(() => resolve(null))
    })
    return { child, exited, firstLine }
  }

  for (const signal of ['SIGTERM', 'SIGINT']) {
    it(`prints its address first and exits cleanly on ${signal}`, async (t) => {
      const { child, exited, firstLine } = run(t, ['--port', '0', '--allow-origin', 'http://x.localhost'])
      const line = await firstLine
      assert.match(line, /^gateway listening on http:\/\/127\.0\.0\.1:\d+$/)
      const url = line.slice('gateway listening on '.length)
      assert.deepEqual(await (await fetch(`${url}/health`)).json(), { status: 'ok' })
      child.kill(signal)
      const { code, out } = await exited
      assert.equal(code, 0)
      assert.equal(out, `${line}\n`, 'nothing else on stdout')
    })
  }

  it('refuses bad options with an error and exit status 2', async (t) => {
    for (const args of [
      ['--host', '0.0.0.0'],
      ['--host', '192.168.1.10'],
      ['--port', '70000'],
      ['--port'],
      ['--allow-origin', 'not an origin'],
      ['--verbose'],
    ]) {
      const { exited } = run(t, args)
      const { code, out, err } = await exited
      assert.equal(code, 2, args.join(' '))
      assert.equal(out, '')
      assert.match(err, /^gateway: /)
    }
  })

  it('refuses a non-loopback host when started from code', async () => {
    await assert.rejects(startGateway({ port: 0, host: '0.0.0.0' }), /loopback/)
  })
})
