import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as host from '../../host'
import { SAVED_CONFIRMATION_MS, SettingsView } from './SettingsView'
import { deferred } from '../../testing/deferred'

vi.mock(import('../../host'), async (importOriginal) => ({
  ...(await importOriginal()),
  setKey: vi.fn(),
  deleteKey: vi.fn(),
  addToClaude: vi.fn(),
  openExternal: vi.fn(),
}))

const mocked = vi.mocked(host)

beforeEach(() => {
  vi.resetAllMocks()
  mocked.setKey.mockResolvedValue(undefined)
  mocked.deleteKey.mockResolvedValue(undefined)
  mocked.addToClaude.mockResolvedValue(
    'Added to /home/u/.config/Claude/claude_desktop_config.json - restart Claude Desktop.',
  )
  mocked.openExternal.mockResolvedValue(undefined)
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

function renderView(apiKey = '') {
  const onKeyChange = vi.fn<(key: string) => void>()
  const view = render(<SettingsView apiKey={apiKey} onKeyChange={onKeyChange} />)
  const rerender = (nextKey: string) => view.rerender(<SettingsView apiKey={nextKey} onKeyChange={onKeyChange} />)
  return { onKeyChange, rerender }
}

const settle = () => act(async () => {})
const keyField = () => screen.getByLabelText('Tarvo key') as HTMLInputElement
const type = (text: string) => fireEvent.input(keyField(), { target: { value: text } })
const button = (name: string | RegExp) => screen.getByRole('button', { name })
const press = async (name: string | RegExp) => {
  fireEvent.click(button(name))
  await settle()
}
/** Moves the fake clock on and lets the view re-render. */
const advance = (ms: number) =>
  act(async () => {
    vi.advanceTimersByTime(ms)
  })
const saveButton = () => button(/^(Save key|Saved ✓)$/)
const keyError = () => screen.queryByRole('alert')
const message = () => screen.queryByRole('status')

// The test runner's process, to watch for promise rejections nobody handles.
const testProcess = (globalThis as unknown as { process: NodeLikeProcess }).process
interface NodeLikeProcess {
  on(event: 'unhandledRejection', listener: (reason: unknown) => void): void
  off(event: 'unhandledRejection', listener: (reason: unknown) => void): void
}

describe('the view', () => {
  it("shows its texts, a masked mono key field filled from the frame's key, and the web host", () => {
    renderView('tvk_live_stored')
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings')
    expect(screen.getByText('Your key is stored in the OS keychain, never in a plain file.')).toBeTruthy()
    expect(keyField().type).toBe('password')
    expect(keyField().classList.contains('font-mono')).toBe(true)
    expect(keyField().placeholder).toBe('tvk_live_…')
    expect(keyField().value).toBe('tvk_live_stored')
    expect(screen.getByText('AI assistants (MCP)')).toBeTruthy()
    expect(
      screen.getByText(
        'Add the TarvoLink MCP server to Claude Desktop so your AI can browse and call every API - using this key, never exposing it.',
      ),
    ).toBeTruthy()
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Save key',
      'Clear',
      'Get a key →',
      'Add to Claude Desktop',
    ])
    // The .env of the page's development build.
    expect(screen.getByRole('contentinfo').textContent).toBe('TarvoLink Desktop · 127.0.0.1:8788')
  })

  it("fills the field once: later changes of the frame's key do not reach it", async () => {
    const { rerender } = renderView('')
    rerender('tvk_live_reported_later')
    expect(keyField().value).toBe('')
    type('typed')
    rerender('')
    expect(keyField().value).toBe('typed')
  })
})

describe('"Save key"', () => {
  it.each([
    ['a key typed with blanks around it', '  tvk_live_abc \t', 'tvk_live_abc'],
    ['a key as it is', 'tvk_live_abc', 'tvk_live_abc'],
    ['blanks only', ' \t ', ''],
    ['an empty field', '', ''],
  ])('stores and reports %s trimmed; the field keeps the typed text', async (_name, typed, stored) => {
    const answer = deferred<void>()
    mocked.setKey.mockReturnValue(answer.promise)
    const { onKeyChange } = renderView()
    type(typed)
    await press('Save key')
    expect(mocked.setKey.mock.calls).toEqual([[stored]])
    // Nothing is reported before the host has stored it.
    expect(onKeyChange).not.toHaveBeenCalled()
    expect(saveButton().textContent).toBe('Save key')

    await act(async () => answer.resolve())
    expect(onKeyChange.mock.calls).toEqual([[stored]])
    expect(saveButton().textContent).toBe('Saved ✓')
    expect(keyField().value).toBe(typed)
  })

  it('shows "Saved ✓" for 1400 ms after a press; a second press within them ends with the first press\'s timer', async () => {
    vi.useFakeTimers()
    renderView()
    type('tvk_live_a')
    await press('Save key')
    await advance(SAVED_CONFIRMATION_MS - 1)
    expect(saveButton().textContent).toBe('Saved ✓')
    await advance(1)
    expect(saveButton().textContent).toBe('Save key')

    // Two presses 600 ms apart: each runs its own timer, and the first one ends the confirmation.
    await press('Save key')
    await advance(600)
    await press('Saved ✓')
    expect(mocked.setKey).toHaveBeenCalledTimes(3)
    await advance(SAVED_CONFIRMATION_MS - 600 - 1)
    expect(saveButton().textContent).toBe('Saved ✓')
    await advance(1)
    expect(saveButton().textContent).toBe('Save key')
    // The second press's timer ends quietly.
    await advance(SAVED_CONFIRMATION_MS)
    expect(saveButton().textContent).toBe('Save key')
  })
})

describe('"Clear"', () => {
  it.each([
    ['no key is stored, even while the field holds text', '', false],
    ['a key is stored', 'tvk_live_stored', true],
  ])('is shown only while the frame has a key: %s', (_name, apiKey, shown) => {
    renderView(apiKey)
    type('tvk_live_typed')
    expect(screen.queryByRole('button', { name: 'Clear' }) !== null).toBe(shown)
  })

  it('deletes the key, then empties the field and reports the empty key', async () => {
    const answer = deferred<void>()
    mocked.deleteKey.mockReturnValue(answer.promise)
    const { onKeyChange, rerender } = renderView('tvk_live_stored')
    await press('Clear')
    expect(mocked.deleteKey).toHaveBeenCalledTimes(1)
    expect(keyField().value).toBe('tvk_live_stored')

    await act(async () => answer.resolve())
    expect(keyField().value).toBe('')
    expect(onKeyChange.mock.calls).toEqual([['']])
    // The frame passes the empty key back, and "Clear" goes.
    rerender('')
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull()
  })
})

describe('a failing "Save key" or "Clear"', () => {
  const locked = 'Cannot reach the system keyring: the collection is locked'

  it.each([
    ['Save key', 'setKey'],
    ['Clear', 'deleteKey'],
  ] as const)('"%s" shows the host\'s error in danger at 12 px and changes nothing else', async (name, operation) => {
    mocked[operation].mockRejectedValue(locked)
    const { onKeyChange } = renderView('tvk_live_stored')
    type('  tvk_live_typed ')
    await press(name)

    expect(keyError()?.textContent).toBe(locked)
    expect(keyError()?.className).toBe('text-xs text-danger')
    expect(onKeyChange).not.toHaveBeenCalled()
    expect(saveButton().textContent).toBe('Save key')
    expect(keyField().value).toBe('  tvk_live_typed ')
    expect(button('Clear')).toBeTruthy()
    expect(message()).toBeNull()
  })

  it.each([
    ['Save key', 'Save key'],
    ['Save key', 'Clear'],
    ['Clear', 'Save key'],
  ])('a failure of "%s" goes at the next press of "%s", before its answer', async (first, next) => {
    const failing = first === 'Save key' ? mocked.setKey : mocked.deleteKey
    failing.mockRejectedValueOnce(locked)
    renderView('tvk_live_stored')
    await press(first)
    expect(keyError()?.textContent).toBe(locked)

    const answer = deferred<void>()
    mocked.setKey.mockReturnValue(answer.promise)
    mocked.deleteKey.mockReturnValue(answer.promise)
    await press(next)
    expect(keyError()).toBeNull()
    await act(async () => answer.resolve())
    expect(keyError()).toBeNull()
  })

  it('shows the failure of the latest press only, whatever order the answers come in', async () => {
    const first = deferred<void>()
    const second = deferred<void>()
    mocked.setKey.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    renderView()
    await press('Save key')
    await press('Save key')
    await act(async () => second.reject('second failure'))
    await act(async () => first.reject('first failure'))
    expect(keyError()?.textContent).toBe('second failure')
  })

  it("shows an Error's message when the rejection is not a string", async () => {
    mocked.setKey.mockRejectedValue(new Error('The host bridge is not available'))
    renderView()
    await press('Save key')
    expect(keyError()?.textContent).toBe('The host bridge is not available')
  })
})

describe('"Add to Claude Desktop"', () => {
  it.each([
    ['the typed key, trimmed, over the stored one', '  tvk_live_typed ', 'tvk_live_stored', 'tvk_live_typed'],
    ['the stored key when the field is empty', '', 'tvk_live_stored', 'tvk_live_stored'],
    ['the stored key when the field holds blanks only', ' \t ', 'tvk_live_stored', 'tvk_live_stored'],
    ['an empty key when there is neither', '', '', ''],
  ])('registers %s, and stores nothing', async (_name, typed, stored, registered) => {
    const { onKeyChange } = renderView(stored)
    type(typed)
    await press('Add to Claude Desktop')
    expect(mocked.addToClaude.mock.calls).toEqual([[registered]])
    expect(mocked.setKey).not.toHaveBeenCalled()
    expect(onKeyChange).not.toHaveBeenCalled()
  })

  // A failure is shown in danger, not in the success colour.
  it.each([
    ['answer', (text: string) => Promise.resolve(text), 'text-xs text-ok'],
    ['error', (text: string) => Promise.reject(text), 'text-xs text-danger'],
  ])("shows the host's %s at 12 px until the next press", async (_name, outcome, colour) => {
    const text = 'Cannot update /home/u/.config/Claude/claude_desktop_config.json: not JSON'
    mocked.addToClaude.mockImplementationOnce(() => outcome(text))
    renderView('tvk_live_stored')
    expect(message()).toBeNull()
    await press('Add to Claude Desktop')
    expect(message()?.textContent).toBe(text)
    expect(message()?.className).toBe(colour)
    expect(keyError()).toBeNull()

    const next = deferred<string>()
    mocked.addToClaude.mockReturnValue(next.promise)
    await press('Add to Claude Desktop')
    expect(message()).toBeNull()
    await act(async () => next.resolve('Added to /c.json - restart Claude Desktop.'))
    expect(message()?.textContent).toBe('Added to /c.json - restart Claude Desktop.')
  })

  it.each([
    ['an answer', 'an error', 'resolve', 'reject'],
    ['an error', 'an answer', 'reject', 'resolve'],
  ] as const)(
    "shows the latest press's %s over %s of an earlier press that arrives later",
    async (_a, _b, latest, earlier) => {
      const first = deferred<string>()
      const second = deferred<string>()
      mocked.addToClaude.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
      renderView('tvk_live_stored')
      await press('Add to Claude Desktop')
      await press('Add to Claude Desktop')
      await act(async () => second[latest]('second'))
      await act(async () => first[earlier]('first'))
      expect(message()?.textContent).toBe('second')
    },
  )
})

describe('"Get a key →"', () => {
  it('opens the dashboard and shows nothing when that fails', async () => {
    const escaped: unknown[] = []
    const onUnhandled = (reason: unknown) => escaped.push(reason)
    testProcess.on('unhandledRejection', onUnhandled)
    try {
      mocked.openExternal.mockRejectedValue('Scoped shell IO error: Operation not supported (os error 95)')
      renderView()
      await press('Get a key →')
      await new Promise((resolve) => setTimeout(resolve, 0))
      expect(mocked.openExternal.mock.calls).toEqual([['https://127.0.0.1:8788/dashboard']])
      expect(document.body.textContent).not.toContain('Scoped shell')
    } finally {
      testProcess.off('unhandledRejection', onUnhandled)
    }
    expect(escaped).toEqual([])
  })

  describe('with another web origin', () => {
    afterEach(() => {
      vi.unstubAllEnvs()
      vi.resetModules()
    })

    it.each([
      ['https://tarvolink.example', 'https://tarvolink.example/dashboard', 'tarvolink.example'],
      ['https://tarvolink.example/', 'https://tarvolink.example/dashboard', 'tarvolink.example'],
      [
        'https://web.tarvolink.example:8443',
        'https://web.tarvolink.example:8443/dashboard',
        'web.tarvolink.example:8443',
      ],
    ])('%s: opens %s, and the footer names %s', async (origin, dashboard, shownHost) => {
      vi.stubEnv('VITE_WEB_ORIGIN', origin)
      vi.resetModules()
      const freshHost = vi.mocked(await import('../../host'))
      freshHost.openExternal.mockResolvedValue(undefined)
      const { SettingsView: FreshView } = await import('./SettingsView')
      render(<FreshView apiKey="" onKeyChange={() => {}} />)
      expect(screen.getByRole('contentinfo').textContent).toBe(`TarvoLink Desktop · ${shownHost}`)
      await press('Get a key →')
      expect(freshHost.openExternal.mock.calls).toEqual([[dashboard]])
    })
  })
})

describe("the gateway's word on the key", () => {
  it.each([
    ['refused', 'tvk_live_x', 'The gateway refused this key', 'text-danger'],
    ['accepted', 'tvk_live_x', 'The gateway accepts this key', 'text-ok'],
    ['unknown', 'tvk_live_x', null, null],
    ['refused', '', null, null],
  ] as const)('%s, with the key "%s"', (verdict, apiKey, text, tone) => {
    render(<SettingsView apiKey={apiKey} onKeyChange={() => {}} keyVerdict={verdict} />)
    const line = screen.queryByText(/^The gateway (refused|accepts) this key$/)
    expect(line?.textContent ?? null).toBe(text)
    if (tone !== null) expect(line?.classList.contains(tone)).toBe(true)
  })
})
