// The gateway misbehaving in every way the network allows, against each view that reads it: no
// reply, a slow reply, a 500, a body that is not JSON, a huge body, and a connection reset in the
// middle of the body. Each view must end with either its content or a message saying what went
// wrong, and never throw. The figure is printed as "tried N, crashed M, left without answer K".
import { cleanup, render, screen } from '@testing-library/preact'
import { delay, http, HttpResponse } from 'msw'
import { setupServer } from 'msw/node'
import { afterAll, afterEach, beforeAll, expect, it, vi } from 'vitest'
import { gatewayBaseUrl } from './config'
import { ApiDetailView } from './views/detail/ApiDetailView'
import { SdkPanel } from './views/detail/SdkPanel'
import { MarketplaceView } from './views/marketplace/MarketplaceView'

const server = setupServer()
beforeAll(() => server.listen({ onUnhandledRequest: 'error' }))
afterEach(() => {
  cleanup()
  server.resetHandlers()
})
afterAll(() => server.close())

const entry = { slug: 'storm', title: 'Storm Tracker', description: 'Cyclones', category: 'Weather', endpointCount: 1 }
const detail = {
  ...entry,
  baseUrl: 'https://storm.example',
  endpoints: [{ operationId: 'now', method: 'GET', path: '/now' }],
}

/** The replies of one fault, given the good payload it spoils. */
const faults: [string, (data: unknown) => Response | Promise<Response>][] = [
  ['down', () => HttpResponse.error()],
  [
    'slow',
    async (data) => {
      await delay(400)
      return HttpResponse.json({ data })
    },
  ],
  ['500', () => HttpResponse.json({ error: { status: 500, message: 'boom' } }, { status: 500 })],
  [
    'not JSON',
    () => new HttpResponse('<html>upstream error</html>', { headers: { 'content-type': 'application/json' } }),
  ],
  // 24 MiB of padding around a good payload: read whole, then used.
  [
    'huge',
    (data) =>
      new HttpResponse(`{"padding": "${'x'.repeat(24 << 20)}", "data": ${JSON.stringify(data)}}`, {
        headers: { 'content-type': 'application/json' },
      }),
  ],
  [
    'reset',
    () => {
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"data": [{"slug": "sto'))
          controller.error(new TypeError('connection reset by peer'))
        },
      })
      return new HttpResponse(body, { headers: { 'content-type': 'application/json' } })
    },
  ],
]

/** A message in the view's alert line. */
const alerted = () => (screen.queryByRole('alert')?.textContent?.trim() ?? '') !== ''

interface ViewCase {
  name: string
  path: string
  data: unknown
  show(): void
  hasContent(text: string): boolean
  hasMessage(text: string): boolean
}

/** Each view, the path it reads with its good payload, and what it shows once answered. */
const views: ViewCase[] = [
  {
    name: 'marketplace',
    path: '/v1/apis',
    data: [entry],
    show: () => render(<MarketplaceView onOpen={() => {}} />),
    hasContent: (text) => text.includes('Storm Tracker'),
    hasMessage: alerted,
  },
  {
    name: 'detail',
    path: '/v1/apis/storm',
    data: detail,
    show: () => render(<ApiDetailView slug="storm" apiKey="" onBack={() => {}} />),
    hasContent: (text) => text.includes('Storm Tracker'),
    hasMessage: alerted,
  },
  {
    name: 'sdk',
    path: '/v1/apis/storm/sdk',
    data: 'const client = storm()',
    show: () => render(<SdkPanel slug="storm" />),
    hasContent: (text) => text.includes('const client = storm()'),
    hasMessage: (text) => /\/\/ \S/.test(text),
  },
]

it('every view answers every gateway fault with its content or a message', async () => {
  let tried = 0
  const crashed: string[] = []
  const unanswered: string[] = []
  for (const view of views) {
    for (const [fault, reply] of faults) {
      tried += 1
      const where = `${view.name} / ${fault}`
      server.resetHandlers()
      server.use(http.get(`${gatewayBaseUrl}${view.path}`, () => reply(view.data)))
      // The faults that spoil the reply must be reported; the others must show the content.
      const expectContent = fault === 'slow' || fault === 'huge'
      try {
        view.show()
        await vi.waitFor(
          () => {
            const text = document.body.textContent ?? ''
            if (!(expectContent ? view.hasContent(text) : view.hasMessage(text))) throw new Error('no answer')
          },
          { timeout: 10_000, interval: 20 },
        )
      } catch (error) {
        if (error instanceof Error && error.message === 'no answer') unanswered.push(where)
        else crashed.push(`${where}: ${String(error)}`)
      } finally {
        cleanup()
      }
    }
  }
  console.log(`gateway faults: tried ${tried}, crashed ${crashed.length}, left without answer ${unanswered.length}`)
  expect(crashed).toEqual([])
  expect(unanswered).toEqual([])
}, 120_000)
