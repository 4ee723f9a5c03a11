// The typed wrappers over the injected bridge: the commands and arguments they send, and how
// they shape the answers the page reads.
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  appVersion,
  checkForUpdate,
  closeWindow,
  downloadAndInstall,
  getKey,
  minimizeWindow,
  restartApp,
  toggleMaximizeWindow,
} from './host'

function injectBridge(answer: (command: string) => unknown) {
  const invoke = vi.fn((command: string, _args?: Record<string, unknown>) => Promise.resolve(answer(command)))
  ;(window as unknown as { __TARVO__: unknown }).__TARVO__ = {
    invoke,
    Channel: class {
      constructor(readonly onmessage: (message: unknown) => void) {}
    },
    metadata: { windowLabel: 'main', viewLabel: 'main' },
  }
  return invoke
}

afterEach(() => {
  delete (window as unknown as { __TARVO__?: unknown }).__TARVO__
})

describe('host wrappers', () => {
  it.each([
    ['a stored key', 'tvk_live_x', 'tvk_live_x'],
    ['null', null, ''],
  ])('getKey turns %s into the key text', async (_name, answer, key) => {
    const invoke = injectBridge(() => answer)
    expect(await getKey()).toBe(key)
    expect(invoke).toHaveBeenCalledWith('get_key', {})
  })

  it.each([
    ['no update (null)', null, null],
    ['an update', { rid: 7, currentVersion: '0.1.3', version: '0.2.0', date: null, body: null, rawJson: {} }, 'same'],
  ])('checkForUpdate sends update_check without options and answers %s', async (_name, answer, expected) => {
    const invoke = injectBridge(() => answer)
    expect(await checkForUpdate()).toEqual(expected === 'same' ? answer : expected)
    expect(invoke).toHaveBeenCalledWith('update_check', {})
  })

  it('downloads the offered update with a progress channel, and restarts without arguments', async () => {
    const invoke = injectBridge(() => null)
    const onEvent = vi.fn()
    await expect(downloadAndInstall(4, onEvent)).resolves.toBeUndefined()
    await expect(restartApp()).resolves.toBeUndefined()
    const [[command, args], restart] = invoke.mock.calls
    expect(command).toBe('update_download_and_install')
    expect(args).toEqual({ rid: 4, onEvent: expect.anything() })
    ;(args?.onEvent as { onmessage(m: unknown): void }).onmessage({ event: 'Finished' })
    expect(onEvent).toHaveBeenCalledWith({ event: 'Finished' })
    expect(restart).toEqual(['app_restart', {}])
  })

  it('acts on the window that holds the page', async () => {
    const invoke = injectBridge(() => null)
    await minimizeWindow()
    await toggleMaximizeWindow()
    await closeWindow()
    expect(invoke.mock.calls).toEqual([
      ['window_minimize', { label: 'main' }],
      ['window_toggle_maximize', { label: 'main' }],
      ['window_close', { label: 'main' }],
    ])
  })

  it('rejects with a message when the page runs without the host', async () => {
    await expect(appVersion()).rejects.toBe('The host bridge is not available')
  })
})
