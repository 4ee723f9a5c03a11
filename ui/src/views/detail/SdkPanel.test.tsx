// The SDK panel against snippet replies served by msw: the four reply shapes, failures, replies
// that arrive out of order, and the copy button's confirmation on a fake clock.
import { act, fireEvent, render, screen } from '@testing-library/preact'
import { http, HttpResponse, type JsonBodyType } from 'msw'
import { mockGateway } from '../../testing/gateway-mock'
import { describe, expect, it, vi } from 'vitest'
import { gatewayBaseUrl } from '../../config'
import { COPIED_MS } from './CopyButton'
import { SdkPanel } from './SdkPanel'

const server = mockGateway()

/** Serves every snippet request with `reply` and records the requested URLs. */
function serveSdk(reply: (lang: string) => Response | Promise<Response>) {
  const requests: URL[] = []
  server.use(
    http.get(`${gatewayBaseUrl}/v1/apis/:slug/sdk`, ({ request }) => {
      const url = new URL(request.url)
      requests.push(url)
      return reply(url.searchParams.get('lang') ?? '')
    }),
  )
  return requests
}

const code = () => (document.querySelector('pre') as HTMLElement).textContent
const chipWords = () =>
  screen.getAllByRole('button', { pressed: false }).concat(screen.getAllByRole('button', { pressed: true }))
const chosen = () => screen.getByRole('button', { pressed: true }).textContent
const choose = (word: string) => fireEvent.click(screen.getByRole('button', { name: word }))
const copyButton = () => screen.getByRole('button', { name: /^(Copy|Copied)$/ })
/** Moves the fake clock on and lets the panel re-render. */
const advance = (ms: number) =>
  act(async () => {
    vi.advanceTimersByTime(ms)
  })

describe('the text of a reply', () => {
  it.each<[string, JsonBodyType, string]>([
    [
      'a string, unchanged',
      'import { Client } from "x"\n\n  const c = 1\t\n',
      'import { Client } from "x"\n\n  const c = 1\t\n',
    ],
    ['non-ASCII text, unchanged', 'print("héllo — 🌍 \\u00e9")', 'print("héllo — 🌍 \\u00e9")'],
    ['code, even beside files', { code: 'fn main() {}', files: [{ content: 'other' }] }, 'fn main() {}'],
    [
      'two files, an empty line between',
      {
        files: [
          { path: 'a', content: 'A' },
          { path: 'b', content: 'B' },
        ],
      },
      'A\n\nB',
    ],
    [
      'a file without content as an empty piece',
      { files: [{ path: 'README.md' }, { content: 'B' }, { content: null }] },
      '\n\nB\n\n',
    ],
    ['a null code falls through to files', { code: null, files: [{ content: 'F' }] }, 'F'],
    [
      'neither code nor files, as indented JSON',
      { unsupported: true, message: 'No Go SDK yet.' },
      '{\n  "unsupported": true,\n  "message": "No Go SDK yet."\n}',
    ],
    ['a number', 42, '42'],
    ['an array, as indented JSON', ['sdk', 'retired'], '[\n  "sdk",\n  "retired"\n]'],
    ['false', false, 'false'],
    ['an empty string, as no snippet', '', '// The gateway sent no SDK snippet'],
    ['an empty files array, as no snippet', { files: [] }, '// The gateway sent no SDK snippet'],
    ['an empty code, as no snippet', { code: '' }, '// The gateway sent no SDK snippet'],
    [
      'an empty code wins over files too',
      { code: '', files: [{ content: 'x' }] },
      '// The gateway sent no SDK snippet',
    ],
  ])('%s', async (_name, data, expected) => {
    serveSdk(() => HttpResponse.json({ data, lang: 'typescript' }))
    render(<SdkPanel slug="weather-now" />)
    await vi.waitFor(() => expect(code()).toBe(expected))
    // Nothing later replaces it.
    await act(async () => {})
    expect(code()).toBe(expected)
  })

  it.each<[string, () => Response, string | RegExp]>([
    ['data null', () => HttpResponse.json({ data: null }), '// The gateway sent no SDK snippet'],
    ['no data member', () => HttpResponse.json({ lang: 'python' }), '// The gateway sent no SDK snippet'],
    ['a 404', () => HttpResponse.json({ error: { status: 404 } }, { status: 404 }), '// Gateway 404'],
    ['a body that is not JSON', () => new HttpResponse('<html>'), /^\/\/ .*JSON/],
    ['no reply at all', () => HttpResponse.error(), /^\/\/ \S/],
  ])('a failure shows "// " and the message: %s', async (_name, reply, expected) => {
    serveSdk(reply)
    render(<SdkPanel slug="weather-now" />)
    await vi.waitFor(() => expect(code()).not.toBe('Loading SDK…'))
    expect(code()).toMatch(expected)
    // The chips stay usable.
    serveSdk(() => HttpResponse.json({ data: 'ok now' }))
    choose('rust')
    await vi.waitFor(() => expect(code()).toBe('ok now'))
  })
})

describe('languages', () => {
  it('offers four lower-case chips, asks for typescript first and for each chosen one by its word', async () => {
    const requests = serveSdk((lang) => HttpResponse.json({ data: `// ${lang}` }))
    render(<SdkPanel slug="legacy feeds/v1" />)
    expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual([
      'typescript',
      'python',
      'rust',
      'go',
      'Copy',
    ])
    expect(chosen()).toBe('typescript')
    expect(code()).toBe('Loading SDK…')
    await vi.waitFor(() => expect(code()).toBe('// typescript'))

    choose('go')
    expect(chosen()).toBe('go')
    expect(code()).toBe('Loading SDK…')
    await vi.waitFor(() => expect(code()).toBe('// go'))
    expect(screen.getByRole('button', { name: 'go' }).classList.contains('badge-chosen')).toBe(true)
    expect(chipWords().filter((chip) => chip.classList.contains('badge-plain'))).toHaveLength(3)

    // Choosing the chosen chip asks nothing.
    choose('go')
    await act(async () => {})
    expect(requests.map((url) => url.pathname + url.search)).toEqual([
      '/v1/apis/legacy%20feeds%2Fv1/sdk?lang=typescript',
      '/v1/apis/legacy%20feeds%2Fv1/sdk?lang=go',
    ])
  })

  // Each step chooses a chip, or answers a pending request (by its position among all requests
  // made) with its language's text or with a failure. Whatever the order, the text in the end is
  // the chosen language's.
  type Step = string | { answer: number } | { fail: number }
  it.each<[string, Step[], string]>([
    ['an older reply arriving last', ['python', { answer: 1 }, { answer: 0 }], '// python #1'],
    [
      'three languages answered in reverse',
      ['python', 'rust', { answer: 2 }, { answer: 1 }, { answer: 0 }],
      '// rust #2',
    ],
    [
      'back to the first language, its old reply last',
      ['python', 'typescript', { answer: 2 }, { answer: 1 }, { answer: 0 }],
      '// typescript #2',
    ],
    ['a stale failure after the current reply', ['go', { answer: 1 }, { fail: 0 }], '// go #1'],
    ['a stale reply after the current failure', ['go', { fail: 1 }, { answer: 0 }], '// Gateway 500'],
  ])('%s', async (_name, steps, expected) => {
    const pending: Array<(ok: boolean) => void> = []
    const requests = serveSdk((lang) => {
      const n = pending.length
      return new Promise<Response>((resolve) =>
        pending.push((ok) =>
          resolve(ok ? HttpResponse.json({ data: `// ${lang} #${n}` }) : HttpResponse.json({}, { status: 500 })),
        ),
      )
    })
    render(<SdkPanel slug="weather-now" />)
    for (const step of steps) {
      if (typeof step === 'string') {
        choose(step)
        continue
      }
      const n = 'answer' in step ? step.answer : step.fail
      await vi.waitFor(() => expect(pending.length).toBeGreaterThan(n))
      pending[n]('answer' in step)
      await act(async () => {})
    }
    await vi.waitFor(() => expect(code()).toBe(expected))
    await act(async () => {})
    expect(code()).toBe(expected)
    expect(requests).toHaveLength(pending.length)
  })
})

describe('copying', () => {
  it('copies the chosen language text as shown', async () => {
    const writeText = vi.spyOn(navigator.clipboard, 'writeText').mockResolvedValue(undefined)
    serveSdk((lang) => HttpResponse.json({ data: { code: `snippet for ${lang} — ünïcode` } }))
    render(<SdkPanel slug="weather-now" />)
    await vi.waitFor(() => expect(code()).toBe('snippet for typescript — ünïcode'))
    choose('rust')
    await vi.waitFor(() => expect(code()).toBe('snippet for rust — ünïcode'))
    fireEvent.click(copyButton())
    expect(writeText.mock.calls).toEqual([['snippet for rust — ünïcode']])
  })

  // Press times and checks in ms from the first press; every press starts its own 1200 ms, so
  // the label returns 1200 ms after the first of a quick series.
  it.each<[string, number[], Array<[number, string]>]>([
    [
      'one press',
      [0],
      [
        [COPIED_MS - 1, 'Copied'],
        [COPIED_MS, 'Copy'],
      ],
    ],
    [
      'a second press within the time',
      [0, 1000],
      [
        [COPIED_MS - 1, 'Copied'],
        [COPIED_MS, 'Copy'],
        [2199, 'Copy'],
        [2200, 'Copy'],
      ],
    ],
    [
      'a press after the label returned',
      [0, 1300],
      [
        [COPIED_MS, 'Copy'],
        [1300, 'Copied'],
        [2499, 'Copied'],
        [2500, 'Copy'],
      ],
    ],
  ])('%s', async (_name, presses, checks) => {
    const writeText = vi.spyOn(navigator.clipboard, 'writeText').mockResolvedValue(undefined)
    serveSdk(() => HttpResponse.json({ data: 'x' }))
    render(<SdkPanel slug="weather-now" />)
    await vi.waitFor(() => expect(code()).toBe('x'))
    vi.useFakeTimers()
    const events = [
      ...presses.map((at) => ({ at, press: true, label: '' })),
      ...checks.map(([at, label]) => ({ at, press: false, label })),
    ]
    events.sort((a, b) => a.at - b.at || Number(b.press) - Number(a.press))
    let now = 0
    for (const event of events) {
      await advance(event.at - now)
      now = event.at
      if (event.press) {
        fireEvent.click(copyButton())
        expect(copyButton().textContent).toBe('Copied')
      } else {
        expect([event.at, copyButton().textContent]).toEqual([event.at, event.label])
      }
    }
    expect(writeText).toHaveBeenCalledTimes(presses.length)
  })

  it('copies an empty text while "Loading SDK…" shows, and still confirms', async () => {
    const writeText = vi.spyOn(navigator.clipboard, 'writeText').mockResolvedValue(undefined)
    serveSdk(() => new Promise(() => {}))
    render(<SdkPanel slug="weather-now" />)
    vi.useFakeTimers()
    fireEvent.click(copyButton())
    expect(writeText.mock.calls).toEqual([['']])
    expect(copyButton().textContent).toBe('Copied')
    expect(code()).toBe('Loading SDK…')
  })

  it('reports nothing when the clipboard refuses the text', async () => {
    vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new DOMException('denied', 'NotAllowedError'))
    serveSdk(() => HttpResponse.json({ data: 'x' }))
    render(<SdkPanel slug="weather-now" />)
    await vi.waitFor(() => expect(code()).toBe('x'))
    fireEvent.click(copyButton())
    await act(async () => {})
    expect(copyButton().textContent).toBe('Copied')
    expect(document.body.textContent).not.toMatch(/denied/)
  })
})
