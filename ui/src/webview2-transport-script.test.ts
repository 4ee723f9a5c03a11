// The Windows shell's injected scripts (host/platform/windows/): the page's side of the bridge's
// transport over a stand-in for the view's web-message channel, and the guard that keeps every
// injected script to the top document of the application's origins.
import { beforeAll, describe, expect, it } from 'vitest'
import { outcome } from './testing/deferred'
import guard from '../../host/platform/windows/top_document_only.js?raw'
import transport from '../../host/platform/windows/bridge_transport.js?raw'

const posted: string[] = []
const webview = Object.assign(new EventTarget(), {
  postMessage(text: unknown) {
    posted.push(String(text))
  },
})
let send: (text: string) => Promise<string>

beforeAll(() => {
  ;(window as unknown as { chrome: unknown }).chrome = { webview }
  // As the host embeds it: the file's function, called.
  send = new Function(`return (${transport})()`)() as typeof send
})

/** A message from the host, as the view hands it to the page. */
const answer = (data: unknown) => webview.dispatchEvent(Object.assign(new Event('message'), { data }))

describe('the WebView2 bridge transport', () => {
  it('sends each call with its own id and hands each answer to its own call, in any order', async () => {
    posted.length = 0
    const first = send('{"cmd":"a"}')
    const second = send('line one\nline two')
    expect(posted).toHaveLength(2)
    const [firstId, secondId] = posted.map((p) => p.slice(0, p.indexOf('\n')))
    expect(posted).toEqual([`${firstId}\n{"cmd":"a"}`, `${secondId}\nline one\nline two`])
    expect(firstId).not.toBe(secondId)
    answer(`${secondId}\n{"ok":"second"}`)
    answer(`${firstId}\n{"ok":"first\\nwith a line end"}`)
    expect(await second).toBe('{"ok":"second"}')
    expect(await first).toBe('{"ok":"first\\nwith a line end"}')
  })

  it('ignores what is not an answer to a pending call of its own, and settles a call once', async () => {
    posted.length = 0
    const call = send('call')
    const dropped = send('dropped')
    const id = posted[0].slice(0, posted[0].indexOf('\n'))
    for (const data of [undefined, 7, { id }, '', 'no line end', `${id}`, `999999\n{"ok":"not yours"}`]) answer(data)
    expect(await outcome(call)).toBe('pending')
    answer(`${id}\n{"ok":"yours"}`)
    answer(`${id}\n{"ok":"again"}`)
    expect(await call).toBe('{"ok":"yours"}')
    expect(await outcome(dropped)).toBe('pending')
  })
})

describe('the injected scripts guard', () => {
  const origins = ['http://tarvolink.localhost', 'http://localhost:1420']
  const runs = (top: boolean, origin: string) => {
    const view: { top?: unknown } = {}
    view.top = top ? view : {}
    const check = new Function('window', 'location', `return (${guard})`)(view, { origin })
    let ran = false
    check(origins, () => {
      ran = true
    })
    return ran
  }

  it.each([
    { top: true, origin: 'http://tarvolink.localhost', ran: true },
    { top: true, origin: 'http://localhost:1420', ran: true },
    { top: false, origin: 'http://tarvolink.localhost', ran: false },
    { top: true, origin: 'http://tarvolink.localhost.evil.example', ran: false },
    { top: true, origin: 'https://tarvolink.localhost', ran: false },
    { top: true, origin: 'http://localhost:1421', ran: false },
    { top: true, origin: 'null', ran: false },
  ])('in the top document: $top, of $origin: runs $ran', ({ top, origin, ran }) => {
    expect(runs(top, origin)).toBe(ran)
  })
})
