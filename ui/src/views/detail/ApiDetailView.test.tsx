// The API detail view and its try-out forms against gateway replies served by msw: the engine's
// fetch, Response and Blob take part, only the network is replaced.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact'
import { http, HttpResponse } from 'msw'
import { mockGateway } from '../../testing/gateway-mock'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { gatewayBaseUrl } from '../../config'
import { REPLY_IMAGE_LIMIT, REPLY_TEXT_LIMIT } from '../../gateway'
import { ApiDetailView } from './ApiDetailView'
import { COPIED_MS } from './CopyButton'
import { clearRecentCalls, RECENT_CALLS_LIMIT } from './recent-calls'

const base = gatewayBaseUrl
const KEY = 'tvk_live_demo_7f3a9c2e5b8d4f10'

const server = mockGateway()

const param = (name: string, more: Record<string, unknown> = {}) => ({
  name,
  in: 'query',
  type: 'string',
  required: false,
  ...more,
})

const weather = {
  title: 'Weather Now',
  description: 'Current conditions and short-range forecasts.',
  category: 'Weather',
  keyIncluded: true,
  uptime: 99.98,
  uptimeStatus: 'operational',
  baseUrl: 'https://api.weather.example/v2',
  endpoints: [
    {
      operationId: 'current',
      method: 'GET',
      path: '/current',
      summary: 'Current conditions',
      params: [
        param('city', { required: true, description: 'City name', example: 'Helsinki' }),
        param('units', { description: 'metric or imperial', example: '' }),
        param('lang', { in: 'header' }),
      ],
    },
    {
      operationId: 'aqi',
      method: 'POST',
      path: '/aqi',
      summary: 'Air quality index',
      params: [
        param('lat', { required: true, type: 'number', description: 'Latitude' }),
        param('lon', { required: true, type: 'number' }),
        param('days', { type: 'integer', description: 'Days ahead', example: null }),
      ],
    },
    {
      operationId: 'thumb',
      method: 'GET',
      path: '/thumb',
      summary: 'A thumbnail',
      params: [param('size', { example: '48' })],
    },
    { operationId: 'ping', method: 'HEAD', path: '/ping', summary: 'Liveness', params: [] },
  ],
}

const methods = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS', 'get', '']
const details: Record<string, unknown> = {
  'weather-now': weather,
  methods: {
    ...weather,
    endpoints: methods.map((method, i) => ({ operationId: `op${i}`, method, path: `/m${i}`, summary: '', params: [] })),
  },
  'legacy feeds/v1': {
    ...weather,
    endpoints: [{ operationId: 'list Items', method: 'GET', path: '/items', params: [] }],
  },
}

/** Serves the detail records by slug, as the gateway decodes the path segment. */
function serveDetails(reply?: () => Response | Promise<Response>) {
  const requests: string[] = []
  server.use(
    http.get(`${base}/v1/apis/:slug`, ({ request, params }) => {
      requests.push(request.url)
      if (reply) return reply()
      const data = details[decodeURIComponent(String(params.slug))]
      return data ? HttpResponse.json({ data }) : HttpResponse.json({ error: { status: 404 } }, { status: 404 })
    }),
    http.get(`${base}/v1/apis/:slug/sdk`, () => HttpResponse.json({ data: 'const client = 1' })),
  )
  return requests
}

/** Serves endpoint calls with `reply` and records the URL and headers of each. */
function serveCalls(reply: () => Response | Promise<Response> = () => HttpResponse.json({ ok: true })) {
  const calls: { url: URL; key: string | null }[] = []
  server.use(
    http.get(`${base}/v1/call/*`, ({ request }) => {
      calls.push({ url: new URL(request.url), key: request.headers.get('x-tarvo-key') })
      return reply()
    }),
  )
  return calls
}

beforeEach(() => {
  serveDetails()
  // The calls of one test are not the next one's recent calls.
  clearRecentCalls()
})

async function renderDetail(slug = 'weather-now', apiKey = KEY) {
  const onBack = vi.fn()
  render(<ApiDetailView slug={slug} apiKey={apiKey} onBack={onBack} />)
  await screen.findByRole('tablist')
  return { onBack }
}

const rowHeader = (path: string) =>
  screen.getByText(path, { selector: 'button span' }).closest('button') as HTMLButtonElement
const toggle = (path: string) => fireEvent.click(rowHeader(path))
const expandedPaths = () =>
  screen
    .queryAllByRole('button', { expanded: true })
    // The row headers, not the folding buttons of a reply tree.
    .filter((header) => header.parentElement?.classList.contains('card'))
    .map((header) => header.children[1].textContent)
const field = (name: string) => screen.getByLabelText(new RegExp(`^${name}\\*? `)) as HTMLInputElement
const type = (name: string, text: string) => fireEvent.input(field(name), { target: { value: text } })
const fieldValues = () => screen.queryAllByRole('textbox').map((input) => (input as HTMLInputElement).value)
const sendButton = () => screen.getByRole('button', { name: /^(Send request|Sending…)$/ }) as HTMLButtonElement
const sendError = () => screen.queryByRole('alert')?.textContent ?? null
/** Presses "Send request" and lets the call and the re-render finish. */
async function send() {
  fireEvent.click(sendButton())
  await vi.waitFor(() => expect(sendButton().textContent).toBe('Send request'))
}
const statusLine = () => screen.queryByText(/^status /)
/** The reply's text as shown; a JSON reply shown as a tree is turned to its text first. */
const replyBody = () => {
  const asText = Array.from(document.querySelectorAll('button[aria-pressed="false"]')).find(
    (b) => b.textContent === 'Text',
  )
  if (asText) fireEvent.click(asText)
  return document.querySelector('pre')?.textContent ?? null
}
const tab = (name: string) => screen.getByRole('tab', { name })

describe('loading the detail', () => {
  it('shows "Loading…" until the detail arrives, then the header', async () => {
    let answer!: () => void
    serveDetails(() => new Promise((resolve) => (answer = () => resolve(HttpResponse.json({ data: weather })))))
    render(<ApiDetailView slug="weather-now" apiKey={KEY} onBack={() => {}} />)
    expect(screen.getByText('Loading…')).toBeTruthy()
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'))
    answer()
    expect(await screen.findByRole('heading', { name: 'Weather Now' })).toBeTruthy()
    expect(screen.queryByText('Loading…')).toBeNull()
  })

  it.each([
    ['an unknown slug', 'no-such-api', 'Gateway 404'],
    ['a record that is no object', 'weather-now', 'The gateway sent no API detail'],
  ])('%s shows the message in danger, the way back and "Try again"', async (_name, slug, message) => {
    if (message !== 'Gateway 404') serveDetails(() => HttpResponse.json({ data: 'nope' }))
    const onBack = vi.fn()
    render(<ApiDetailView slug={slug} apiKey={KEY} onBack={onBack} />)
    const alert = await screen.findByRole('alert')
    expect(alert.textContent).toBe(message)
    expect(alert.classList.contains('text-danger')).toBe(true)
    expect(document.body.textContent).toBe(`← Marketplace${message}Try again`)
    fireEvent.click(screen.getByRole('button', { name: '← Marketplace' }))
    expect(onBack).toHaveBeenCalledTimes(1)
  })

  it('"Try again" loads the detail anew, and a detail that never comes ends after 30 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    let hang = true
    const requests = serveDetails(() => (hang ? new Promise<Response>(() => {}) : HttpResponse.json({ data: weather })))
    render(<ApiDetailView slug="weather-now" apiKey={KEY} onBack={() => {}} />)
    await act(async () => void (await vi.advanceTimersByTimeAsync(30_000)))
    expect(screen.getByRole('alert').textContent).toBe('The gateway did not answer within 30 s.')

    hang = false
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
    expect(screen.getByText('Loading…')).toBeTruthy()
    expect(await screen.findByRole('heading', { name: 'Weather Now' })).toBeTruthy()
    expect(requests).toHaveLength(2)
  })

  it('asks for the slug as one encoded segment and calls with it encoded once', async () => {
    const requests = serveDetails()
    const calls = serveCalls()
    await renderDetail('legacy feeds/v1')
    toggle('/items')
    await send()
    expect(requests).toEqual([`${base}/v1/apis/legacy%20feeds%2Fv1`])
    expect(calls[0].url.pathname).toBe('/v1/call/legacy%20feeds%2Fv1/list%20Items')
  })
})

describe('header', () => {
  it.each([
    [
      'key included, up',
      { keyIncluded: true, uptime: 99.98, uptimeStatus: 'operational' },
      'key included',
      'badge-included',
      '99.98% uptime',
      'text-ok',
    ],
    [
      'bring your own key, down at 0',
      { keyIncluded: false, uptime: 0, uptimeStatus: 'down' },
      'bring your own key',
      'badge-plain',
      '0% uptime',
      'text-danger',
    ],
    [
      'no uptime known',
      { keyIncluded: false, uptime: null, uptimeStatus: 'down' },
      'bring your own key',
      'badge-plain',
      null,
      null,
    ],
  ])('%s', async (_name, overrides, badge, scheme, uptime, tone) => {
    serveDetails(() => HttpResponse.json({ data: { ...weather, ...overrides } }))
    const { onBack } = await renderDetail()
    expect(screen.getByText(badge).classList.contains(scheme)).toBe(true)
    const meta = screen.getByText('https://api.weather.example/v2').parentElement as HTMLElement
    expect(Array.from(meta.children, (item) => item.textContent)).toEqual(
      ['Weather', 'https://api.weather.example/v2', uptime].filter((item) => item !== null),
    )
    if (tone !== null) expect((meta.children[2] as HTMLElement).className).toBe(tone)
    fireEvent.click(screen.getByRole('button', { name: '← Marketplace' }))
    expect(onBack).toHaveBeenCalledTimes(1)
  })

  it('colours each method by the table, and anything else muted', async () => {
    await renderDetail('methods')
    const tones = methods.map(
      (_method, i) => rowHeader(`/m${i}`).children[0].className.match(/text-(ok|primary|danger|muted)/)?.[1],
    )
    expect(Object.fromEntries(methods.map((method, i) => [method, tones[i]]))).toEqual({
      GET: 'ok',
      POST: 'primary',
      PUT: 'primary',
      PATCH: 'primary',
      DELETE: 'danger',
      HEAD: 'muted',
      OPTIONS: 'muted',
      get: 'muted',
      '': 'muted',
    })
  })
})

describe('rows and tabs', () => {
  it('expand one at a time; leaving a row discards what was typed', async () => {
    await renderDetail()
    expect(expandedPaths()).toEqual([])
    toggle('/current')
    expect(expandedPaths()).toEqual(['/current'])
    type('city', 'Oslo')

    toggle('/aqi')
    expect(expandedPaths()).toEqual(['/aqi'])
    expect(fieldValues()).toEqual(['', '', ''])

    toggle('/current')
    expect(fieldValues()).toEqual(['Helsinki', '', ''])

    toggle('/current')
    expect(expandedPaths()).toEqual([])
    expect(screen.queryAllByRole('textbox')).toEqual([])
  })

  it('keep the expanded row across a visit to "sdk", with its form afresh and no reply', async () => {
    serveCalls(() => HttpResponse.json({ temp: 3 }))
    await renderDetail()
    toggle('/current')
    type('city', 'Oslo')
    await send()
    expect(statusLine()).not.toBeNull()

    fireEvent.click(tab('sdk'))
    expect(tab('sdk').getAttribute('aria-selected')).toBe('true')
    expect(screen.queryAllByRole('textbox')).toEqual([])
    expect(await screen.findByText('const client = 1')).toBeTruthy()

    fireEvent.click(tab('endpoints'))
    expect(expandedPaths()).toEqual(['/current'])
    expect(fieldValues()).toEqual(['Helsinki', '', ''])
    expect(statusLine()).toBeNull()
  })
  it('create the SDK panel afresh on every visit to "sdk", with typescript chosen', async () => {
    const langs: string[] = []
    server.use(
      http.get(`${base}/v1/apis/:slug/sdk`, ({ request }) => {
        const lang = new URL(request.url).searchParams.get('lang') ?? ''
        langs.push(lang)
        return HttpResponse.json({ data: `// ${lang}` })
      }),
    )
    await renderDetail()
    fireEvent.click(tab('sdk'))
    await screen.findByText('// typescript')
    fireEvent.click(screen.getByRole('button', { name: 'go' }))
    await screen.findByText('// go')
    fireEvent.click(tab('endpoints'))
    fireEvent.click(tab('sdk'))
    expect(screen.getByRole('button', { pressed: true }).textContent).toBe('typescript')
    await screen.findByText('// typescript')
    expect(langs).toEqual(['typescript', 'go', 'typescript'])
  })
})

describe('the try-out form', () => {
  it.each([
    ['/current', 'city', 'Helsinki', 'Helsinki', 'city* query'],
    ['/current', 'units', '', '', 'units query'],
    ['/current', 'lang', '', 'string', 'lang header'],
    ['/aqi', 'lat', '', 'Latitude', 'lat* query'],
    ['/aqi', 'lon', '', 'number', 'lon* query'],
    ['/aqi', 'days', '', 'Days ahead', 'days query'],
  ])('%s %s starts as "%s", placeholder "%s", label "%s"', async (path, name, value, placeholder, label) => {
    await renderDetail()
    toggle(path)
    const input = field(name)
    expect(input.value).toBe(value)
    expect(input.placeholder).toBe(placeholder)
    expect(input.closest('label')?.textContent).toBe(label)
    const star = within(input.closest('label') as HTMLElement).queryByText('*')
    expect(star?.classList.contains('text-primary') ?? false).toBe(label.includes('*'))
  })

  it.each<[string, string, string, Array<[string, string]>, string | null, string | null]>([
    ['no key: nothing is sent', '', '/current', [], 'Set your Tarvo key in Settings first.', null],
    ['no key comes before missing values', '', '/aqi', [], 'Set your Tarvo key in Settings first.', null],
    ['the examples are sent as they are', KEY, '/current', [], null, '?city=Helsinki'],
    ['a cleared example is not sent', KEY, '/thumb', [['size', '']], null, ''],
    ['a required value of blanks is missing', KEY, '/current', [['city', '  \t ']], 'Fill in: city', null],
    ['two missing values, in parameter order', KEY, '/aqi', [['days', '3']], 'Fill in: lat, lon', null],
    ['one of two missing', KEY, '/aqi', [['lon', '24.9']], 'Fill in: lat', null],
    [
      'a value with blanks around passes and is sent with them',
      KEY,
      '/current',
      [['city', ' Oslo ']],
      null,
      '?city=+Oslo+',
    ],
    [
      'optional empty values are left out',
      KEY,
      '/aqi',
      [
        ['lon', '2'],
        ['lat', '1'],
        ['days', ''],
      ],
      null,
      '?lon=2&lat=1',
    ],
    [
      'values go in the order they were first typed',
      KEY,
      '/current',
      [
        ['lang', 'fi'],
        ['units', 'metric'],
      ],
      null,
      '?city=Helsinki&lang=fi&units=metric',
    ],
    [
      'non-ASCII values are form-encoded',
      KEY,
      '/current',
      [['city', 'Zürich & Genève']],
      null,
      '?city=Z%C3%BCrich+%26+Gen%C3%A8ve',
    ],
  ])('%s', async (_name, apiKey, path, typed, error, query) => {
    const calls = serveCalls()
    await renderDetail('weather-now', apiKey)
    toggle(path)
    for (const [name, text] of typed) type(name, text)
    fireEvent.click(sendButton())
    await vi.waitFor(() => expect(sendButton().disabled).toBe(false))
    if (query !== null) await vi.waitFor(() => expect(statusLine()).not.toBeNull())

    expect(sendError()).toBe(error)
    expect(calls.map((call) => call.url.search)).toEqual(query === null ? [] : [query])
    if (query !== null) expect(calls[0].key).toBe(apiKey)
  })

  it('keeps the last reply when a later press is refused, and shows both', async () => {
    serveCalls(() => HttpResponse.json({ temp: 3 }))
    await renderDetail()
    toggle('/current')
    await send()
    type('city', ' ')
    fireEvent.click(sendButton())
    expect(sendError()).toBe('Fill in: city')
    expect(statusLine()?.textContent).toBe('status 200 · application/json')
  })

  it('sends once while a call runs, reading "Sending…", and clears the last reply and error', async () => {
    let answer!: () => void
    const calls = serveCalls(() => new Promise((resolve) => (answer = () => resolve(HttpResponse.json({ n: 2 })))))
    await renderDetail()
    toggle('/current')
    type('city', '')
    fireEvent.click(sendButton())
    expect(sendError()).toBe('Fill in: city')
    type('city', 'Oslo')

    // Two presses in one task, before the page could re-render and disable the button.
    const button = sendButton()
    button.click()
    button.click()
    await act(async () => {})
    expect(sendButton().textContent).toBe('Sending…')
    expect(sendButton().disabled).toBe(true)
    expect(sendError()).toBeNull()
    fireEvent.click(sendButton())
    await vi.waitFor(() => expect(calls).toHaveLength(1))
    answer()
    await vi.waitFor(() => expect(replyBody()).toBe('{\n  "n": 2\n}'))
    expect(calls).toHaveLength(1)
  })

  it('a call that hangs can be cancelled, and gives up by itself after 60 s', async () => {
    const calls = serveCalls(() => new Promise<Response>(() => {}))
    await renderDetail()
    toggle('/current')
    fireEvent.click(sendButton())
    await vi.waitFor(() => expect(calls).toHaveLength(1))
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    await vi.waitFor(() => expect(sendButton().textContent).toBe('Send request'))
    expect(sendError()).toBe('The request was cancelled.')
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull()

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    fireEvent.click(sendButton())
    await act(async () => void (await vi.advanceTimersByTimeAsync(59_999)))
    expect(sendButton().textContent).toBe('Sending…')
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)))
    expect(sendError()).toBe('The gateway did not answer within 60 s.')
    expect(sendButton().disabled).toBe(false)
    expect(replyBody()).toBeNull()
  })

  it.each([
    [401, ['tvk_live_demo_7f3a9c2e5b8d4f10']],
    [403, []],
    [200, []],
  ])('a call answered %i tells the frame the key was refused only for a 401', async (status, told) => {
    serveCalls(() => HttpResponse.json({}, { status }))
    const onKeyRefused = vi.fn()
    render(<ApiDetailView slug="weather-now" apiKey={KEY} onBack={() => {}} onKeyRefused={onKeyRefused} />)
    await screen.findByRole('tablist')
    toggle('/current')
    fireEvent.click(sendButton())
    await vi.waitFor(() => expect(statusLine()).not.toBeNull())
    expect(onKeyRefused.mock.calls.map(([key]) => key)).toEqual(told)
  })

  it('Esc cancels a running call wherever the focus is, keeps the form, and reaches nothing else', async () => {
    const calls = serveCalls(() => new Promise<Response>(() => {}))
    await renderDetail()
    toggle('/current')
    type('city', 'Bergen')
    fireEvent.click(sendButton())
    await vi.waitFor(() => expect(calls).toHaveLength(1))
    const elsewhere = vi.fn()
    document.addEventListener('keydown', elsewhere)
    try {
      ;(document.activeElement as HTMLElement | null)?.blur()
      fireEvent.keyDown(document.body, { key: 'Escape' })
      await vi.waitFor(() => expect(sendError()).toBe('The request was cancelled.'))
      expect(elsewhere).not.toHaveBeenCalled()
      expect(field('city').value).toBe('Bergen')
      // No call runs now: Esc is the page's again.
      fireEvent.keyDown(document.body, { key: 'Escape' })
      expect(elsewhere).toHaveBeenCalledTimes(1)
    } finally {
      document.removeEventListener('keydown', elsewhere)
    }
  })

  it('shows the engine message with the address beside the button, and no reply block, when no reply comes', async () => {
    let fail = false
    serveCalls(() => (fail ? HttpResponse.error() : HttpResponse.json({ ok: 1 })))
    await renderDetail()
    toggle('/current')
    await send()
    expect(statusLine()).not.toBeNull()
    fail = true
    await send()
    const engineMessage = await fetch(`${base}/v1/call/x/y`).then(
      () => '',
      (error: Error) => error.message,
    )
    expect(engineMessage).not.toBe('')
    expect(sendError()).toMatch(new RegExp(`^${engineMessage}: no answer came from ${base}/v1/call/weather-now/`))
    expect(statusLine()).toBeNull()
    expect(replyBody()).toBeNull()
  })
})

describe('the reply block', () => {
  const json = (body: unknown, status = 200, contentType = 'application/json; charset=utf-8') =>
    new HttpResponse(JSON.stringify(body), { status, headers: { 'content-type': contentType } })

  it.each<[string, () => Response, string, string, string]>([
    [
      'a 404 JSON error',
      () => json({ error: { status: 404, message: 'Not found' } }, 404),
      'status 404 · application/json',
      'danger',
      '{\n  "error": {\n    "status": 404,\n    "message": "Not found"\n  }\n}',
    ],
    [
      '399 is still ok',
      () => json([1, [2]], 399, 'application/json'),
      'status 399 · application/json',
      'ok',
      '[\n  1,\n  [\n    2\n  ]\n]',
    ],
    [
      '400 is danger',
      () => json({}, 400, 'application/problem+json'),
      'status 400 · application/problem+json',
      'danger',
      '{}',
    ],
    [
      'a 500 from a down API',
      () => json({ error: 'down' }, 503),
      'status 503 · application/json',
      'danger',
      '{\n  "error": "down"\n}',
    ],
    [
      'plain text with a charset',
      () =>
        new HttpResponse('Domain: EXAMPLE.COM\n  Registrar:  X ', {
          headers: { 'content-type': 'text/plain; charset=utf-8' },
        }),
      'status 200 · text/plain',
      'ok',
      'Domain: EXAMPLE.COM\n  Registrar:  X ',
    ],
    ['no Content-Type', () => new HttpResponse(new TextEncoder().encode('pong')), 'status 200 · ', 'ok', 'pong'],
    [
      'an empty 204',
      () => new HttpResponse(null, { status: 204, headers: { 'content-type': 'application/json' } }),
      'status 204 · application/json',
      'ok',
      '',
    ],
    [
      'JSON that does not parse',
      () => new HttpResponse('{"truncated": [1, ', { headers: { 'content-type': 'application/json' } }),
      'status 200 · application/json',
      'ok',
      '{"truncated": [1, ',
    ],
    [
      'non-ASCII JSON keeps its characters',
      () => json({ city: 'Zürich', sky: '🌦', quote: 'a "b"' }),
      'status 200 · application/json',
      'ok',
      '{\n  "city": "Zürich",\n  "sky": "🌦",\n  "quote": "a \\"b\\""\n}',
    ],
    ['a JSON scalar', () => json('just text'), 'status 200 · application/json', 'ok', '"just text"'],
    [
      'a media type with odd spacing is cut at ";" only',
      () => new HttpResponse('x', { headers: { 'content-type': 'Text/Plain ;charset=utf-8' } }),
      'status 200 · Text/Plain ',
      'ok',
      'x',
    ],
  ])('%s', async (_name, reply, line, tone, body) => {
    serveCalls(reply)
    await renderDetail()
    toggle('/ping')
    await send()
    const status = statusLine() as HTMLElement
    expect(status.textContent).toBe(line)
    expect(status.classList.contains(`text-${tone}`)).toBe(true)
    expect(replyBody()).toBe(body)
  })

  it('shows an image reply from its object URL, kept by the recent calls until its call falls out of the last 20', async () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
    let image = true
    serveCalls(() =>
      image
        ? new HttpResponse(png, { headers: { 'content-type': 'IMAGE/PNG' } })
        : new HttpResponse('{"a":1}', { headers: { 'content-type': 'application/json' } }),
    )
    const made = vi.spyOn(URL, 'createObjectURL')
    const freed = vi.spyOn(URL, 'revokeObjectURL')
    await renderDetail()
    toggle('/thumb')

    await send()
    const first = made.mock.results[0].value as string
    expect(statusLine()?.textContent).toBe('status 200 · IMAGE/PNG')
    expect(screen.getByRole('img').getAttribute('src')).toBe(first)
    expect(replyBody()).toBeNull()
    // An image is not text to copy.
    expect(screen.queryByRole('button', { name: 'Copy' })).toBeNull()

    await send()
    const second = made.mock.results[1].value as string
    expect(screen.getByRole('img').getAttribute('src')).toBe(second)
    // Replaced, and discarded with the form: both still shown again from "Recent calls".
    toggle('/thumb')
    expect(freed).not.toHaveBeenCalled()

    toggle('/thumb')
    image = false
    for (let n = 0; n < 18; n++) await send()
    expect(freed).not.toHaveBeenCalled()
    await send()
    expect(freed.mock.calls).toEqual([[first]])
    await send()
    expect(freed.mock.calls).toEqual([[first], [second]])
    expect(document.querySelectorAll('[data-recent-call]').length).toBe(RECENT_CALLS_LIMIT)
  })

  it('ends the call of a discarded form: an image that arrives later makes no object URL and shows nothing', async () => {
    let answer!: () => void
    serveCalls(
      () =>
        new Promise(
          (resolve) =>
            (answer = () =>
              resolve(new HttpResponse(new Uint8Array([1, 2, 3]), { headers: { 'content-type': 'image/png' } }))),
        ),
    )
    const made = vi.spyOn(URL, 'createObjectURL')
    const freed = vi.spyOn(URL, 'revokeObjectURL')
    await renderDetail()
    toggle('/thumb')
    fireEvent.click(sendButton())
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'))
    fireEvent.click(tab('sdk'))
    answer()

    await act(async () => void (await new Promise((resolve) => setTimeout(resolve, 50))))
    expect(made).not.toHaveBeenCalled()
    expect(freed).not.toHaveBeenCalled()
    fireEvent.click(tab('endpoints'))
    expect(expandedPaths()).toEqual(['/thumb'])
    expect(screen.queryByRole('img')).toBeNull()
    expect(statusLine()).toBeNull()
  })

  it('copies the text as shown, and reads "Copied" for 1200 ms', async () => {
    serveCalls(
      () => new HttpResponse('{"a":[1,{"b":null}]}', { status: 422, headers: { 'content-type': 'application/json' } }),
    )
    const writeText = vi.spyOn(navigator.clipboard, 'writeText').mockResolvedValue(undefined)
    await renderDetail()
    toggle('/ping')
    await send()
    vi.useFakeTimers()
    const copy = within(statusLine()?.closest('div') as HTMLElement).getByRole('button')
    expect(copy.textContent).toBe('Copy')
    expect(copy.classList.contains('btn-ghost')).toBe(true)
    fireEvent.click(copy)
    expect(writeText.mock.calls).toEqual([['{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}']])
    expect(copy.textContent).toBe('Copied')
    await act(async () => {
      vi.advanceTimersByTime(COPIED_MS - 1)
    })
    expect(copy.textContent).toBe('Copied')
    await act(async () => {
      vi.advanceTimersByTime(1)
    })
    expect(copy.textContent).toBe('Copy')
  })
})

describe('the keyboard and the try-out tools', () => {
  const headingFocused = () =>
    vi.waitFor(() => expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 })))

  it('focuses the heading of the API once it is loaded', async () => {
    await renderDetail()
    await headingFocused()
  })

  it('moves between the tabs with the arrows, Home and End, and only the chosen one is in the Tab order', async () => {
    await renderDetail()
    await headingFocused()
    tab('endpoints').focus()
    const steps: [string, string][] = [
      ['ArrowRight', 'sdk'],
      ['ArrowRight', 'endpoints'],
      ['ArrowLeft', 'sdk'],
      ['Home', 'endpoints'],
      ['End', 'sdk'],
    ]
    for (const [key, chosen] of steps) {
      fireEvent.keyDown(document.activeElement!, { key })
      expect(tab(chosen).getAttribute('aria-selected')).toBe('true')
      expect(document.activeElement).toBe(tab(chosen))
      expect([tab('endpoints').tabIndex, tab('sdk').tabIndex]).toEqual(chosen === 'sdk' ? [-1, 0] : [0, -1])
      expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe(tab(chosen).id)
    }
    await vi.waitFor(() => expect(screen.getByRole('region', { name: 'SDK snippet' }).tabIndex).toBe(0))
  })

  it('sends with Enter in a field and with Ctrl+Enter anywhere in the row; Esc collapses the row', async () => {
    const calls = serveCalls()
    await renderDetail()
    toggle('/current')
    fireEvent.keyDown(field('city'), { key: 'Enter' })
    await vi.waitFor(() => expect(calls).toHaveLength(1))
    await vi.waitFor(() => expect(sendButton().disabled).toBe(false))
    fireEvent.keyDown(rowHeader('/current'), { key: 'Enter', ctrlKey: true })
    await vi.waitFor(() => expect(calls).toHaveLength(2))
    await vi.waitFor(() => expect(sendButton().disabled).toBe(false))
    // Shift+Enter is no send.
    fireEvent.keyDown(field('units'), { key: 'Enter', shiftKey: true })
    fireEvent.keyDown(field('units'), { key: 'Escape' })
    expect(expandedPaths()).toEqual([])
    expect(document.activeElement).toBe(rowHeader('/current'))
    expect(calls).toHaveLength(2)
  })

  it('gives the focus back to "Send request" once it can be pressed again, and announces the status line', async () => {
    let answer!: () => void
    serveCalls(() => new Promise((resolve) => (answer = () => resolve(HttpResponse.json({ ok: 1 })))))
    await renderDetail()
    toggle('/current')
    sendButton().focus()
    fireEvent.click(sendButton())
    await act(async () => {})
    // The engine takes the focus from a button that is disabled.
    sendButton().blur()
    expect(screen.getByRole('status').textContent).toBe('')
    answer()
    await vi.waitFor(() => expect(sendButton().disabled).toBe(false))
    expect(document.activeElement).toBe(sendButton())
    expect(screen.getByRole('status').textContent).toBe('Reply: status 200 · application/json')
    expect(screen.getByRole('region', { name: 'Reply as a tree' }).tabIndex).toBe(0)
  })

  it('shows the time, the size and the readable headers of a reply, the headers folded', async () => {
    serveCalls(
      () =>
        new HttpResponse(new TextEncoder().encode('ünï'), {
          status: 201,
          headers: { 'content-type': 'text/plain', 'x-request-id': 'r-7' },
        }),
    )
    await renderDetail()
    toggle('/ping')
    await send()
    const facts = document.querySelector('[data-reply-facts]')?.textContent ?? ''
    expect(facts).toMatch(/^\d+ ms · 5 B$/)
    const headers = document.querySelector('details[data-reply-headers]') as HTMLDetailsElement
    expect(headers.open).toBe(false)
    expect(headers.querySelector('summary')?.textContent).toBe('Headers (2)')
    expect(Array.from(headers.querySelectorAll('dt, dd')).map((cell) => cell.textContent)).toEqual([
      'content-type',
      'text/plain',
      'x-request-id',
      'r-7',
    ])
  })

  it('says where a large reply was cut, shows a cut JSON as read, and withholds a large image', async () => {
    // A JSON array a little past the text limit: cut, it no longer parses, and it is not indented.
    const json = new TextEncoder().encode(`[${'1,'.repeat(REPLY_TEXT_LIMIT / 2)}1]`)
    const image = new Uint8Array(REPLY_IMAGE_LIMIT + 1)
    let reply = () =>
      new HttpResponse(json, {
        headers: { 'content-type': 'application/json', 'content-length': String(json.length) },
      })
    serveCalls(() => reply())
    const made = vi.spyOn(URL, 'createObjectURL')
    await renderDetail()
    toggle('/ping')
    await send()
    const note = () => document.querySelector('[data-reply-cut]')?.textContent ?? null
    expect(note()).toBe(
      'The reply was cut at 256.0 KB; the rest was not downloaded. The gateway gave its size as 256.0 KB.',
    )
    expect(replyBody()).toBe(`[${'1,'.repeat(REPLY_TEXT_LIMIT / 2 - 1)}1`)
    expect(statusLine()?.textContent).toBe('status 200 · application/json')

    reply = () => new HttpResponse(image, { headers: { 'content-type': 'image/png' } })
    await send()
    expect(note()).toBe(
      'The image is larger than 8.0 MB, so it is not shown; the rest was not downloaded. The gateway did not give its size.',
    )
    expect(screen.queryByRole('img')).toBeNull()
    expect(replyBody()).toBeNull()
    expect(screen.queryByRole('button', { name: 'Copy' })).toBeNull()
    expect(made).not.toHaveBeenCalled()

    reply = () => HttpResponse.json({ a: 1 })
    await send()
    expect(note()).toBeNull()
    expect(replyBody()).toBe('{\n  "a": 1\n}')
  })

  it('copies the request as a curl command, with the key itself only while Shift is held', async () => {
    const writeText = vi.spyOn(navigator.clipboard, 'writeText').mockResolvedValue(undefined)
    await renderDetail()
    toggle('/current')
    type('city', "Porvoo's $HOME")
    const copy = screen.getByRole('button', { name: 'Copy as cURL' })
    fireEvent.click(copy)
    fireEvent.click(copy, { shiftKey: true })
    const url = `'${base}/v1/call/weather-now/current?city=Porvoo%27s+%24HOME'`
    expect(writeText.mock.calls).toEqual([
      [`curl -X GET ${url} -H "x-tarvo-key: $TARVO_KEY" -H 'x-tarvo-client: desktop'`],
      [`curl -X GET ${url} -H 'x-tarvo-key: ${KEY}' -H 'x-tarvo-client: desktop'`],
    ])
  })
})

describe('the reply tree and the search over a reply', () => {
  const body = { data: { items: [{ name: 'alpha' }, { name: 'beta' }] }, other: 'Beta-x' }
  const rows = () => Array.from(document.querySelectorAll('[data-row]'), (row) => row.getAttribute('data-path'))
  const count = () => document.querySelector('[data-match-count]')?.textContent
  const search = () => screen.getByRole('searchbox', { name: 'Search the reply' })
  const key = (k: string, shiftKey = false) => fireEvent.keyDown(search(), { key: k, shiftKey })

  it('folds and unfolds members, and a search steps through matches, unfolding the one it reaches', async () => {
    serveCalls(() => HttpResponse.json(body))
    await renderDetail()
    toggle('/current')
    await send()
    const all = [
      '',
      'data',
      'data.items',
      'data.items[0]',
      'data.items[0].name',
      'data.items[1]',
      'data.items[1].name',
      'other',
    ]
    expect(rows()).toEqual(all)
    fireEvent.click(screen.getByRole('button', { name: 'Fold data.items' }))
    expect(rows()).toEqual(['', 'data', 'data.items', 'other'])
    expect(screen.getByRole('button', { name: 'Unfold data.items' }).getAttribute('aria-expanded')).toBe('false')
    fireEvent.click(screen.getByRole('button', { name: 'Fold all' }))
    expect(rows()).toEqual(['', 'data', 'other'])

    fireEvent.input(search(), { target: { value: 'beta' } })
    // The first match is in the folded items: reaching it unfolds what holds it, and no more.
    expect(count()).toBe('1 of 2')
    expect(rows()).toEqual(['', 'data', 'data.items', 'data.items[0]', 'data.items[1]', 'data.items[1].name', 'other'])
    expect(document.querySelector('[data-path="data.items[1].name"] mark')?.textContent).toBe('beta')
    key('Enter')
    expect(count()).toBe('2 of 2')
    key('Enter')
    expect(count()).toBe('1 of 2')
    key('Enter', true)
    expect(count()).toBe('2 of 2')
    fireEvent.click(screen.getByRole('button', { name: 'Unfold all' }))
    expect(rows()).toEqual(all)

    // The formatted text is searched as text: every occurrence is marked, the current one apart.
    fireEvent.click(screen.getByRole('button', { name: 'Text' }))
    expect(count()).toBe('1 of 2')
    key('Enter')
    const marks = Array.from(document.querySelectorAll('pre mark'), (m) => [
      m.textContent,
      m.hasAttribute('data-current'),
    ])
    expect(marks).toEqual([
      ['beta', false],
      ['Beta', true],
    ])
    fireEvent.input(search(), { target: { value: 'nowhere' } })
    expect(count()).toBe('No matches')
    // Esc clears the search first and keeps the row open.
    key('Escape')
    expect((search() as HTMLInputElement).value).toBe('')
    expect(expandedPaths()).toEqual(['/current'])
  })

  it('draws only the rows in sight of a long reply', async () => {
    serveCalls(() => HttpResponse.json(Array.from({ length: 5000 }, (_, n) => ({ n }))))
    await renderDetail()
    toggle('/current')
    await send()
    // 10 001 rows in all; a few dozen drawn.
    expect(rows().length).toBeLessThan(100)
    fireEvent.input(search(), { target: { value: '4999' } })
    // The index of the last element, then its value: both far below the rows drawn at first.
    expect(count()).toBe('1 of 2')
    expect(rows()).toContain('[4999]')
    key('Enter')
    expect(rows()).toContain('[4999].n')
  })
})

describe('recent calls', () => {
  const recentRows = () =>
    Array.from(document.querySelectorAll('[data-recent-call]'), (row) =>
      Array.from(row.children, (part) => part.textContent),
    )

  it('lists the calls of this run, newest first, and shows a past reply again or sends the call again with its values', async () => {
    let n = 0
    const calls = serveCalls(() => HttpResponse.json({ n: ++n }))
    await renderDetail()
    expect(screen.queryByRole('heading', { name: 'Recent calls' })).toBeNull()
    toggle('/current')
    type('city', 'Tartu')
    await send()
    type('city', 'Riga')
    type('lang', 'et')
    await send()
    toggle('/aqi')
    await send() // refused before sending: lat and lon are missing, so no call
    type('lat', '1')
    type('lon', '2')
    serveCalls(() => HttpResponse.error())
    await send()
    expect(screen.getByRole('heading', { name: 'Recent calls' })).toBeTruthy()
    const rows = recentRows()
    expect(rows.map((row) => row.slice(0, 3))).toEqual([
      ['POST', '/aqilat=1 · lon=2', 'no reply'],
      ['GET', '/currentcity=Riga · lang=et', '200'],
      ['GET', '/currentcity=Tartu', '200'],
    ])
    expect(rows.every((row) => /^\d\d:\d\d:\d\d/.test(row[3] ?? ''))).toBe(true)
    // No reply was kept for the call that got none.
    expect(
      (screen.getAllByRole('button', { name: /^Show the reply of POST \/aqi at / })[0] as HTMLButtonElement).disabled,
    ).toBe(true)

    // The first call's reply again, in its endpoint's form with its values; nothing is sent.
    fireEvent.click(screen.getAllByRole('button', { name: /^Show the reply of GET \/current at / })[1])
    expect(expandedPaths()).toEqual(['/current'])
    expect(field('city').value).toBe('Tartu')
    expect(replyBody()).toBe('{\n  "n": 1\n}')
    expect(calls.length).toBe(2)

    // Sent again with the second call's values, and listed as the newest.
    serveCalls(() => HttpResponse.json({ n: ++n }))
    fireEvent.click(screen.getAllByRole('button', { name: /^Send GET \/current at .* again$/ })[0])
    expect(field('city').value).toBe('Riga')
    expect(field('lang').value).toBe('et')
    await vi.waitFor(() => expect(recentRows().length).toBe(4))
    await vi.waitFor(() => expect(replyBody()).toBe('{\n  "n": 3\n}'))
    expect(recentRows()[0].slice(0, 3)).toEqual(['GET', '/currentcity=Riga · lang=et', '200'])
  })

  it('belong to the run, not to the view: a new view of the API lists them, another API does not', async () => {
    serveCalls()
    await renderDetail()
    toggle('/current')
    await send()
    cleanup()
    await renderDetail()
    expect(recentRows().length).toBe(1)
    cleanup()
    await renderDetail('methods')
    expect(recentRows().length).toBe(0)
  })
})
