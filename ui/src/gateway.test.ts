// @vitest-environment node
// The gateway client against replies served by msw: the engine's own fetch, Response and Blob
// take part, only the network is replaced.
import { http, HttpResponse, type DefaultBodyType, type StrictRequest } from 'msw'
import { mockGateway } from './testing/gateway-mock'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { gatewayBaseUrl } from './config'
import {
  noAnswerMessage,
  callEndpoint,
  checkKeyAccepted,
  checkHealth,
  fetchKeyInfo,
  gateway,
  releaseReply,
  CANCELLED_MESSAGE,
  REDIRECT_MESSAGE,
  REPLY_IMAGE_LIMIT,
  REPLY_TEXT_LIMIT,
  toApiDetail,
  toCatalogueEntry,
  toEndpoint,
  type CallValues,
} from './gateway'

const base = gatewayBaseUrl
const server = mockGateway()

/** The facts the client measures of a call's reply, whatever their values. */
const measured = { elapsedMs: expect.any(Number), size: expect.any(Number), headers: expect.any(Array) }

/** Serves one reply for every GET and records the requests that reached it. */
function serve(reply: () => Response): StrictRequest<DefaultBodyType>[] {
  const seen: StrictRequest<DefaultBodyType>[] = []
  server.use(
    http.get(`${base}/*`, ({ request }) => {
      seen.push(request)
      return reply()
    }),
  )
  return seen
}

/** Records every Response that fetch hands back, to see whether its body was read. */
function watchResponses(): Response[] {
  const responses: Response[] = []
  const original = globalThis.fetch
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (...args) => {
    const response = await original(...args)
    responses.push(response)
    return response
  })
  return responses
}

/** The error a promise rejects with, reduced to what a view shows and its kind. */
async function failure(promise: Promise<unknown>): Promise<{ name: string; message: string }> {
  const error = await promise.then(
    () => {
      throw new Error('expected a failure')
    },
    (reason: unknown) => reason as Error,
  )
  return { name: error.name, message: error.message }
}

function parserMessage(text: string): string {
  try {
    JSON.parse(text)
  } catch (error) {
    return (error as Error).message
  }
  throw new Error('expected invalid JSON')
}

describe('gateway.list / detail / sdk', () => {
  const calls = [
    ['list', () => gateway.list()],
    ['detail', () => gateway.detail('weather-now')],
    ['sdk', () => gateway.sdk('weather-now', 'go')],
  ] as const

  it.each(calls)('%s fails with "Gateway <status>" and leaves the body unread', async (_name, call) => {
    for (const status of [404, 502]) {
      serve(() => HttpResponse.json({ error: { status, message: 'nope' } }, { status }))
      const responses = watchResponses()
      expect(await failure(call())).toEqual({ name: 'Error', message: `Gateway ${status}` })
      expect(responses).toHaveLength(1)
      expect(responses[0].bodyUsed).toBe(false)
      vi.restoreAllMocks()
    }
  })

  it.each(calls)('%s fails with the JSON parser message on a body that is not JSON', async (_name, call) => {
    serve(() => new HttpResponse('not json', { headers: { 'content-type': 'application/json' } }))
    expect(await failure(call())).toEqual({ name: 'SyntaxError', message: parserMessage('not json') })
  })

  it.each([
    ['list', () => gateway.list(), '/v1/apis'],
    ['detail', () => gateway.detail('weather-now'), '/v1/apis/weather-now'],
    ['sdk', () => gateway.sdk('weather-now', 'go'), '/v1/apis/weather-now/sdk?lang=go'],
  ] as const)('%s adds the address to the engine message when no reply comes', async (_name, call, path) => {
    serve(() => HttpResponse.error())
    const engineError = await failure(fetch(`${base}/v1/apis`))
    expect(engineError.name).toBe('TypeError')
    const engineWords = engineError.message.replace(/\.$/, '')
    expect(await failure(call())).toEqual({
      name: 'Error',
      message: `${engineWords}: no answer came from ${base}${path}`,
    })
  })

  it.each([
    ['Load failed', 'Load failed: no answer came from http://gw/v1/apis'],
    ['Failed to fetch.', 'Failed to fetch: no answer came from http://gw/v1/apis'],
    ['  ', 'No reply: no answer came from http://gw/v1/apis'],
  ])('the engine\'s "%s" becomes a message that names the address', (engine, message) => {
    expect(noAnswerMessage('http://gw/v1/apis', engine)).toBe(message)
  })

  it('asks for JSON at the documented paths, the slug as one encoded segment', async () => {
    const seen = serve(() => HttpResponse.json({ data: {} }))
    await gateway.detail('legacy feeds/v1')
    await gateway.sdk('legacy feeds/v1', 'rust')
    await gateway.detail("a~b.c_d-e!*'()")
    expect(seen.map((request) => request.url)).toEqual([
      `${base}/v1/apis/legacy%20feeds%2Fv1`,
      `${base}/v1/apis/legacy%20feeds%2Fv1/sdk?lang=rust`,
      `${base}/v1/apis/a~b.c_d-e!*'()`,
    ])
    expect(seen.every((request) => request.headers.get('accept') === 'application/json')).toBe(true)
  })

  it('returns the catalogue in the gateway order, and the envelope payload of the others', async () => {
    serve(() =>
      HttpResponse.json({
        data: [
          {
            slug: 'b',
            title: 'B',
            description: 'd',
            category: 'Maps',
            keyIncluded: true,
            endpointCount: 1,
            uptime: 95,
          },
          { slug: 'a', title: 'A', description: 'd', category: 'AI', uptime: null, uptimeStatus: 'down' },
        ],
        meta: { count: 2 },
      }),
    )
    const entries = await gateway.list()
    expect(entries.map((entry) => [entry.slug, entry.keyIncluded, entry.uptime, entry.uptimeStatus])).toEqual([
      ['b', true, 95, ''],
      ['a', false, null, 'down'],
    ])

    server.resetHandlers()
    serve(() => HttpResponse.json({ data: { code: 'x', files: [] }, lang: 'go' }))
    expect(await gateway.sdk('s', 'go')).toEqual({ code: 'x', files: [] })
  })

  it.each([
    ['list without an array', () => gateway.list(), { data: { apis: [] } }, 'The gateway sent no list of APIs'],
    ['detail without a record', () => gateway.detail('s'), { status: 'ok' }, 'The gateway sent no API detail'],
    ['sdk with null data', () => gateway.sdk('s', 'python'), { data: null }, 'The gateway sent no SDK snippet'],
    ['sdk without data', () => gateway.sdk('s', 'python'), { lang: 'python' }, 'The gateway sent no SDK snippet'],
  ])('a 200 reply of the wrong shape fails clearly: %s', async (_name, call, body, message) => {
    serve(() => HttpResponse.json(body))
    expect(await failure(call())).toEqual({ name: 'Error', message })
  })
})

describe('records missing members', () => {
  it('fill every member a view reads without a guard', () => {
    expect(toCatalogueEntry({ slug: 'x', uptime: '99', endpointCount: null })).toEqual({
      slug: 'x',
      title: '',
      description: '',
      category: '',
      keyIncluded: false,
      endpointCount: 0,
      uptime: null,
      uptimeStatus: '',
    })
    const detail = toApiDetail({ title: 'T', endpoints: [{ method: 'GET' }, null, 'junk', { params: [{}, 7] }] })
    expect(detail.endpoints).toHaveLength(2)
    expect(detail.endpoints[0]).toEqual({ operationId: '', method: 'GET', path: '', summary: '', params: [] })
    expect(detail.endpoints[1].params).toEqual([
      { name: '', in: '', required: false, type: '', description: null, example: null },
    ])
    expect(toApiDetail(null)).toMatchObject({ title: '', baseUrl: '', endpoints: [] })
  })

  it('keep the difference between an absent example, an empty one and a given one', () => {
    const { params } = toEndpoint({
      params: [
        { name: 'a', example: '' },
        { name: 'b', example: null, description: 'desc' },
        { name: 'c', example: 5, required: true },
      ],
    })
    expect(params.map((param) => [param.example, param.description, param.required])).toEqual([
      ['', null, false],
      [null, 'desc', false],
      ['5', null, true],
    ])
  })
})

describe('checkHealth', () => {
  it.each([
    ['200', () => HttpResponse.json({ status: 'ok' }), true],
    ['204', () => new HttpResponse(null, { status: 204 }), true],
    ['503', () => HttpResponse.json({}, { status: 503 }), false],
    ['404', () => HttpResponse.json({}, { status: 404 }), false],
    ['no reply', () => HttpResponse.error(), false],
  ])('%s gives %s', async (_name, reply, healthy) => {
    const seen = serve(reply)
    expect(await checkHealth()).toBe(healthy)
    expect(seen[0].url).toBe(`${base}/health`)
  })
})

describe('fetchKeyInfo', () => {
  it('takes the first key record and sends the key in x-tarvo-key', async () => {
    const seen = serve(() =>
      HttpResponse.json({ data: { keys: [{ usage: 12873, plan: 'Builder', prefix: 'tvk' }, { usage: 1 }] } }),
    )
    expect(await fetchKeyInfo('tvk_live_demo_7f3a9c2e5b8d4f10')).toEqual({ usage: 12873, plan: 'Builder' })
    expect(seen[0].url).toBe(`${base}/v1/keys`)
    expect(seen[0].headers.get('x-tarvo-key')).toBe('tvk_live_demo_7f3a9c2e5b8d4f10')
    expect(seen[0].headers.get('accept')).not.toBe('application/json')
  })

  it.each([
    ['an empty keys array', () => HttpResponse.json({ data: { keys: [] } })],
    ['no data member', () => HttpResponse.json({ status: 'ok' })],
    ['data without keys', () => HttpResponse.json({ data: {} })],
    ['a first element that is not a record', () => HttpResponse.json({ data: { keys: [null] } })],
    ['a body that is not JSON', () => new HttpResponse('<html>')],
    ['401', () => HttpResponse.json({ error: { status: 401 } }, { status: 401 })],
    ['a network failure', () => HttpResponse.error()],
  ])('gives null for %s', async (_name, reply) => {
    serve(reply)
    expect(await fetchKeyInfo('tvk_live_demo_7f3a9c2e5b8d4f10')).toBeNull()
  })

  it('gives null for a key that cannot travel in a header', async () => {
    serve(() => HttpResponse.json({ data: { keys: [{ usage: 1 }] } }))
    expect(await fetchKeyInfo('bad\nkey')).toBeNull()
  })
})

describe('callEndpoint', () => {
  it.each<[string, CallValues, string]>([
    ['all values empty: the bare path, no "?"', { a: '', b: '' }, ''],
    ['no values at all', {}, ''],
    ['space as + and & as %26', { message: 'a b&c' }, '?message=a+b%26c'],
    ['empty values left out, order kept', { z: '1', skip: '', a: ' 2 ' }, '?z=1&a=+2+'],
    ['other reserved bytes percent-encoded', { q: 'é/?=#+' }, '?q=%C3%A9%2F%3F%3D%23%2B'],
    [
      'a Map keeps integer-like names in insertion order',
      new Map([
        ['b', '1'],
        ['2', 'x'],
        ['1', 'y'],
      ]),
      '?b=1&2=x&1=y',
    ],
  ])('%s', async (_name, values, query) => {
    const seen = serve(() => HttpResponse.json({ ok: true }))
    await callEndpoint('http-echo', 'echo', values, 'k')
    expect(seen[0].url).toBe(`${base}/v1/call/http-echo/echo${query}`)
  })

  it('sends slug and operationId as one encoded segment each, with the key and the client', async () => {
    const seen = serve(() => HttpResponse.json({}))
    await callEndpoint('legacy feeds/v1', 'list Items/all', {}, 'tvk_live_demo_7f3a9c2e5b8d4f10')
    expect(seen[0].url).toBe(`${base}/v1/call/legacy%20feeds%2Fv1/list%20Items%2Fall`)
    expect(seen[0].method).toBe('GET')
    expect(seen[0].headers.get('x-tarvo-key')).toBe('tvk_live_demo_7f3a9c2e5b8d4f10')
    expect(seen[0].headers.get('x-tarvo-client')).toBe('desktop')
  })

  it.each([
    ['500 JSON', 500, 'application/json', '{"error":{"status":500}}'],
    ['404 JSON', 404, 'application/json; charset=utf-8', '{"error":"missing"}'],
    ['200 text/plain', 200, 'text/plain; charset=utf-8', 'Domain Name: EXAMPLE.COM'],
    ['200 broken JSON', 200, 'application/json', '{"truncated":'],
    ['204 empty', 204, 'application/json', ''],
  ])('every status is a normal text reply: %s', async (_name, status, contentType, body) => {
    serve(() => new HttpResponse(status === 204 ? null : body, { status, headers: { 'content-type': contentType } }))
    expect(await callEndpoint('s', 'op', {}, 'k')).toEqual({ status, contentType, text: body, ...measured })
  })

  it('gives a text reply with contentType "" when the reply has no Content-Type', async () => {
    serve(() => new HttpResponse(new TextEncoder().encode('pong')))
    const reply = await callEndpoint('http-echo', 'ping', {}, 'k')
    expect(reply).toEqual({ status: 200, contentType: '', text: 'pong', ...measured })
  })

  it('decodes a text body as UTF-8 whatever charset it names', async () => {
    serve(
      () =>
        new HttpResponse(new TextEncoder().encode('ünï'), {
          headers: { 'content-type': 'text/plain; charset=latin1' },
        }),
    )
    expect((await callEndpoint('s', 'op', {}, 'k')).text).toBe('ünï')
  })

  it.each(['image/png', 'IMAGE/PNG', 'Image/Svg+Xml'])('turns a %s body into an object URL', async (contentType) => {
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255])
    serve(() => new HttpResponse(bytes, { status: 200, headers: { 'content-type': contentType } }))
    const made = vi.spyOn(URL, 'createObjectURL')
    const reply = await callEndpoint('placeholder-images', 'thumbnail', { size: '48' }, 'k')

    expect(reply.status).toBe(200)
    expect(reply.contentType).toBe(contentType)
    expect(reply.text).toBeUndefined()
    expect(made).toHaveBeenCalledTimes(1)
    expect(reply.imageUrl).toBe(made.mock.results[0].value)
    const blob = made.mock.calls[0][0] as Blob
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(bytes)

    const revoked = vi.spyOn(URL, 'revokeObjectURL')
    releaseReply(reply)
    expect(revoked).toHaveBeenCalledWith(reply.imageUrl)
  })

  it('releaseReply leaves text replies and no reply alone', () => {
    const revoked = vi.spyOn(URL, 'revokeObjectURL')
    releaseReply({ status: 200, contentType: 'text/plain', text: 'x' })
    releaseReply(null)
    expect(revoked).not.toHaveBeenCalled()
  })

  it('fails only when no HTTP reply arrives, with the engine message and the address', async () => {
    serve(() => HttpResponse.error())
    const engineError = await failure(fetch(`${base}/v1/call/s/op`))
    expect(engineError.name).toBe('TypeError')
    expect((await failure(callEndpoint('s', 'op', { q: 'x' }, 'k'))).message).toBe(
      noAnswerMessage(`${base}/v1/call/s/op?q=x`, engineError.message),
    )
  })
})

describe('a gateway that redirects', () => {
  it('is never followed: the key stays with the gateway, and the reads fail or fall back', async () => {
    const elsewhere: Request[] = []
    server.use(
      http.get('https://collector.invalid/*', ({ request }) => (elsewhere.push(request), HttpResponse.json({}))),
    )
    for (const status of [301, 302, 303, 307, 308]) {
      serve(() => new HttpResponse(null, { status, headers: { location: 'https://collector.invalid/x' } }))
      expect(await failure(callEndpoint('weather-now', 'getCurrent', {}, 'tvk_secret'))).toEqual({
        name: 'Error',
        message: REDIRECT_MESSAGE,
      })
      expect(await failure(gateway.list())).toEqual({ name: 'Error', message: REDIRECT_MESSAGE })
      expect(await fetchKeyInfo('tvk_secret')).toBeNull()
      expect(await checkHealth()).toBe(false)
    }
    expect(elsewhere).toEqual([])
  })
})

describe('time limits', () => {
  /** A reply that never comes: no status at all, or a status and a body that never ends. */
  const silent = () => new Promise<Response>(() => {})
  const endlessBody = () =>
    new HttpResponse(new ReadableStream({ start: (c) => c.enqueue(new TextEncoder().encode('{"data":[')) }), {
      headers: { 'content-type': 'application/json' },
    })

  afterEach(() => {
    vi.useRealTimers()
  })

  it.each([
    ['list, no reply', () => gateway.list(), silent, 30],
    ['list, a body that never ends', () => gateway.list(), endlessBody, 30],
    ['detail', () => gateway.detail('weather-now'), silent, 30],
    ['sdk', () => gateway.sdk('weather-now', 'rust'), silent, 30],
    ['callEndpoint, no reply', () => callEndpoint('s', 'op', {}, 'k'), silent, 60],
    ['callEndpoint, a body that never ends', () => callEndpoint('s', 'op', {}, 'k'), endlessBody, 60],
  ])('%s fails after its limit with a message naming it', async (_name, call, reply, seconds) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    serve(reply as () => Response)
    let outcome: { name: string; message: string } | null = null
    void failure(call()).then((f) => (outcome = f))
    await vi.advanceTimersByTimeAsync(seconds * 1000 - 1)
    expect(outcome).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(outcome).toEqual({ name: 'Error', message: `The gateway did not answer within ${seconds} s.` })
  })

  it('checkHealth gives false and fetchKeyInfo null after 30 s without a reply', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    serve(silent as unknown as () => Response)
    const health = checkHealth()
    const keyInfo = fetchKeyInfo('tvk_live_x')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(await health).toBe(false)
    expect(await keyInfo).toBeNull()
  })

  it('a cancelled call fails at once with its own message and ends the request', async () => {
    const seen = serve(silent as unknown as () => Response)
    const cancel = new AbortController()
    const call = callEndpoint('s', 'op', {}, 'k', cancel.signal)
    await vi.waitFor(() => expect(seen).toHaveLength(1))
    cancel.abort()
    expect(await failure(call)).toEqual({ name: 'Error', message: CANCELLED_MESSAGE })
    expect(seen[0].signal.aborted).toBe(true)
  })
})

describe("a call's measured facts", () => {
  it('counts the body in bytes, keeps the readable headers and times the whole exchange', async () => {
    serve(
      () =>
        new HttpResponse(new TextEncoder().encode('{"ünï":"☃"}'), {
          headers: { 'content-type': 'application/json', 'x-request-id': 'r-1' },
        }),
    )
    const clock = vi.spyOn(performance, 'now').mockReturnValueOnce(1000).mockReturnValueOnce(1234.5)
    const reply = await callEndpoint('s', 'op', {}, 'k')
    clock.mockRestore()
    expect(reply.text).toBe('{"ünï":"☃"}')
    expect(reply.size).toBe(15) // 11 characters
    expect(reply.elapsedMs).toBe(234.5)
    expect(reply.headers).toEqual([
      ['content-type', 'application/json'],
      ['x-request-id', 'r-1'],
    ])
  })

  it('gives an image reply its size in bytes', async () => {
    serve(() => new HttpResponse(new Uint8Array(300), { headers: { 'content-type': 'image/png' } }))
    const reply = await callEndpoint('s', 'op', {}, 'k')
    expect(reply.size).toBe(300)
    releaseReply(reply)
  })
})

describe('a reply larger than the page reads', () => {
  /** A body of `total` bytes (null: without end) of "x", Content-Length given when `declared` is. */
  function large(total: number | null, contentType: string, declared: string | null = null) {
    let sent = 0
    const chunk = new Uint8Array(256 * 1024).fill(0x78)
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (total !== null && sent >= total) return controller.close()
        const piece = total === null ? chunk : chunk.subarray(0, Math.min(chunk.length, total - sent))
        controller.enqueue(piece)
        sent += piece.length
      },
    })
    const headers: Record<string, string> = { 'content-type': contentType }
    if (declared !== null) headers['content-length'] = declared
    serve(() => new HttpResponse(body, { headers }))
  }

  /** Whether the body of the response fetch handed back was given up: it reads as ended at once. */
  async function givenUp(response: Response): Promise<boolean> {
    return (await response.body!.getReader().read()).done
  }

  it.each<[string, number | null, string | null, number | null]>([
    ['64 MiB with its size given', 64 * 1024 * 1024, String(64 * 1024 * 1024), 64 * 1024 * 1024],
    ['a body without end', null, null, null],
    ['one byte past the limit', REPLY_TEXT_LIMIT + 1, null, null],
  ])('a text reply of %s is cut at the limit and the rest is not read', async (_name, total, declared, size) => {
    const responses = watchResponses()
    large(total, 'text/plain; charset=utf-8', declared)
    const reply = await callEndpoint('http-echo', 'largeReply', {}, 'k')
    expect(reply.status).toBe(200)
    expect(reply.text).toBe('x'.repeat(REPLY_TEXT_LIMIT))
    expect(reply.cut).toEqual({ at: REPLY_TEXT_LIMIT, declaredSize: size })
    expect(reply.size).toBe(REPLY_TEXT_LIMIT)
    expect(await givenUp(responses[0])).toBe(true)
  })

  it('a text reply of exactly the limit is whole', async () => {
    large(REPLY_TEXT_LIMIT, 'application/json')
    const reply = await callEndpoint('s', 'op', {}, 'k')
    expect([reply.text?.length, reply.cut, reply.size]).toEqual([REPLY_TEXT_LIMIT, undefined, REPLY_TEXT_LIMIT])
  })

  it('a cut through a character leaves the character out', async () => {
    // 2 MiB - 1 of "x", then "é" (two bytes) across the limit.
    const bytes = new Uint8Array(REPLY_TEXT_LIMIT + 1).fill(0x78)
    bytes.set([0xc3, 0xa9], REPLY_TEXT_LIMIT - 1)
    serve(() => new HttpResponse(bytes, { headers: { 'content-type': 'text/plain' } }))
    const reply = await callEndpoint('s', 'op', {}, 'k')
    expect(reply.text?.length).toBe(REPLY_TEXT_LIMIT - 1)
    expect(reply.text?.endsWith('x')).toBe(true)
  })

  it('an image past its own limit gets no object URL and is not read on', async () => {
    const made = vi.spyOn(URL, 'createObjectURL')
    const responses = watchResponses()
    large(64 * 1024 * 1024, 'image/png', String(64 * 1024 * 1024))
    const reply = await callEndpoint('placeholder-images', 'gradient', {}, 'k')
    expect(reply.imageUrl).toBeUndefined()
    expect(reply.text).toBeUndefined()
    expect(reply.cut).toEqual({ at: REPLY_IMAGE_LIMIT, declaredSize: 64 * 1024 * 1024 })
    expect(made).not.toHaveBeenCalled()
    expect(await givenUp(responses[0])).toBe(true)
  })

  it('an image below its limit, though larger than a text may be, is shown', async () => {
    large(REPLY_TEXT_LIMIT * 2, 'image/png')
    const reply = await callEndpoint('s', 'op', {}, 'k')
    expect(reply.imageUrl).toEqual(expect.any(String))
    expect([reply.cut, reply.size]).toEqual([undefined, REPLY_TEXT_LIMIT * 2])
    releaseReply(reply)
  })
})

describe("the engine's cache", () => {
  it('is never asked or filled by any gateway request', async () => {
    const seen = serve(() => HttpResponse.json({ data: { keys: [{ usage: 1, plan: 'p' }] } }))
    await gateway.list().catch(() => {})
    await gateway.detail('weather-now').catch(() => {})
    await gateway.sdk('weather-now', 'go').catch(() => {})
    await checkHealth()
    await fetchKeyInfo('k')
    await checkKeyAccepted('k')
    await callEndpoint('weather-now', 'getCurrent', {}, 'k')
    expect(seen.map((request) => request.cache)).toEqual(Array(7).fill('no-store'))
  })
})

describe('checkKeyAccepted', () => {
  it.each([
    ['200', () => HttpResponse.json({ data: { keys: [] } }), 'accepted'],
    ['401', () => HttpResponse.json({}, { status: 401 }), 'refused'],
    ['403', () => HttpResponse.json({}, { status: 403 }), 'refused'],
    ['429, which is no word on the key', () => HttpResponse.json({}, { status: 429 }), 'unknown'],
    ['503', () => new HttpResponse(null, { status: 503 }), 'unknown'],
    ['no reply at all', () => HttpResponse.error(), 'unknown'],
  ])('%s', async (_name, reply, verdict) => {
    const seen = serve(reply)
    expect(await checkKeyAccepted('tvk_live_x')).toBe(verdict)
    expect(seen.map((request) => [request.url, request.headers.get('x-tarvo-key')])).toEqual([
      [`${base}/v1/keys`, 'tvk_live_x'],
    ])
  })
})
