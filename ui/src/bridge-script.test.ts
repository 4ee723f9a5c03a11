// The bridge script the host injects (host/bridge/bridge.js), run against a stand-in transport:
// the wire form of a call, answers, rejections, and ordered channel delivery.
import { describe, expect, it } from 'vitest'
import script from '../../host/bridge/bridge.js?raw'

const source = script
  .replace('__TARVO_BRIDGE_TOKEN__', JSON.stringify('tok'))
  .replace('__TARVO_WINDOW_LABEL__', JSON.stringify('main'))
  .replace('__TARVO_VIEW_LABEL__', JSON.stringify('main'))
  .replace('__TARVO_TRANSPORT__', 'window.__transport')

type Bridge = {
  invoke(command: string, args?: unknown): Promise<unknown>
  Channel: new (onmessage: (m: unknown) => void) => { toJSON(): string }
  deliver(id: number, index: number, message?: unknown, end?: boolean): void
  metadata: { windowLabel: string }
}

type Sent = { cmd: string; args?: string; token: string }

function load(answer: (payload: { cmd: string; args: unknown; token: string }) => unknown, wire: Sent[] = []) {
  const win: Record<string, unknown> = {
    __transport: (text: string) => {
      const sent = JSON.parse(text) as Sent
      wire.push(sent)
      const args = sent.args === undefined ? undefined : JSON.parse(sent.args)
      return Promise.resolve(JSON.stringify(answer({ ...sent, args })))
    },
  }
  new Function('window', source)(win)
  return win.__TARVO__ as Bridge
}

describe('injected bridge script', () => {
  it('sends the token and resolves or rejects with the JSON value', async () => {
    const seen: unknown[] = []
    const bridge = load((p) => {
      seen.push(p)
      return p.cmd === 'bad' ? { err: 'Command bad not found' } : { ok: null }
    })
    await expect(bridge.invoke('get_key')).resolves.toBeNull()
    await expect(bridge.invoke('bad', { a: 1 })).rejects.toBe('Command bad not found')
    expect(seen).toEqual([
      { cmd: 'get_key', args: {}, token: 'tok' },
      { cmd: 'bad', args: { a: 1 }, token: 'tok' },
    ])
    expect(bridge.metadata.windowLabel).toBe('main')
  })

  it('sends the arguments as JSON text of their own and a command name without lone surrogates', async () => {
    const wire: Sent[] = []
    const bridge = load(() => ({ ok: null }), wire)
    await bridge.invoke('set_key', { key: 'a\ud800b' })
    await bridge.invoke('get\udc00key')
    await bridge.invoke('app_version', () => 1)
    expect(wire).toEqual([
      { cmd: 'set_key', token: 'tok', args: '{"key":"a\\ud800b"}' },
      { cmd: 'get\ufffdkey', token: 'tok', args: '{}' },
      { cmd: 'app_version', token: 'tok' },
    ])
  })

  it('delivers channel messages in index order and drops the listener after the end marker', () => {
    let sent = ''
    const bridge = load((p) => {
      sent = JSON.stringify(p.args)
      return { ok: null }
    })
    const got: unknown[] = []
    const channel = new bridge.Channel((m) => got.push(m))
    void bridge.invoke('update_download_and_install', { rid: 1, onEvent: channel })
    const id = Number(channel.toJSON().split(':')[1])
    expect(sent).toContain('__CHANNEL__:')

    bridge.deliver(id, 2, 'third')
    bridge.deliver(id, 1, 'second')
    expect(got).toEqual([])
    bridge.deliver(id, 0, 'first')
    expect(got).toEqual(['first', 'second', 'third'])
    bridge.deliver(id, 4, 'after end')
    bridge.deliver(id, 3, undefined, true)
    bridge.deliver(id, 5, 'late')
    expect(got).toEqual(['first', 'second', 'third'])
  })
})
