// The Linux shell's transport scripts (host/platform/linux/): the page's side, filled into the
// bridge script as its transport, and the relay in the bridge's own script world, here against a
// stand-in for WebKit's message handler. A call reaches the host framed with the sending
// document's address; only text answers come back, each to its own call.
import { beforeAll, describe, expect, it } from 'vitest'
import { outcome, settle } from './testing/deferred'
import relay from '../../host/platform/linux/bridge_relay.js?raw'
import transport from '../../host/platform/linux/bridge_transport.js?raw'

type Post = { text: string; answer: (value: unknown) => void; fail: (error: unknown) => void }

const posted: Post[] = []
let send: (text: string) => Promise<string>

beforeAll(() => {
  const handler = {
    postMessage: (text: string) =>
      new Promise((answer, fail) => {
        posted.push({ text, answer, fail })
      }),
  }
  ;(window as unknown as { webkit: unknown }).webkit = { messageHandlers: { tarvo: handler } }
  new Function(relay)()
  // As the host embeds it: the file's function, called.
  send = new Function(`return (${transport})()`)() as typeof send
})

describe('the bridge transport scripts', () => {
  it('frame each call with the sending address and hand each text answer to its own call', async () => {
    posted.length = 0
    const first = send('{"cmd":"a"}')
    const second = send('line one\nline two')
    await settle()
    expect(posted.map((p) => p.text)).toEqual([`${location.href}\n{"cmd":"a"}`, `${location.href}\nline one\nline two`])
    posted[1].answer('{"ok":"second"}')
    posted[0].answer('{"ok":"first\\nwith a line end"}')
    expect(await second).toBe('{"ok":"second"}')
    expect(await first).toBe('{"ok":"first\\nwith a line end"}')
  })

  it('never pass on what is not a text answer: a dropped message stays pending', async () => {
    posted.length = 0
    const dropped = send('dropped')
    const failed = send('failed')
    const answered = send('answered')
    await settle()
    posted[0].answer(null)
    posted[1].fail(new Error('the handler went away'))
    posted[2].answer('{"ok":null}')
    expect(await answered).toBe('{"ok":null}')
    expect(await outcome(dropped)).toBe('pending')
    expect(await outcome(failed)).toBe('pending')
  })

  it('ignore events that are not framed calls or answers to a call of its own', async () => {
    posted.length = 0
    for (const detail of [undefined, 5, 'no line end', { text: '1\nx' }])
      window.dispatchEvent(new CustomEvent('tarvo-bridge-call', { detail }))
    await settle()
    expect(posted).toEqual([])

    const call = send('call')
    await settle()
    for (const detail of ['', 'no line end', '999999\n{"ok":"not yours"}', 7])
      window.dispatchEvent(new CustomEvent('tarvo-bridge-reply', { detail }))
    expect(await outcome(call)).toBe('pending')
    posted[0].answer('{"ok":"yours"}')
    expect(await call).toBe('{"ok":"yours"}')
  })
})
