import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as host from '../host'
import { AppFrame } from './AppFrame'
import { created } from './testing/stand-in-views'
import { deferred } from '../testing/deferred'

// The window operations record their calls here. The promises they hand the frame are made
// outside any mock function, because a mock function settles what it returns itself and would
// hide a rejection the frame leaves unhandled.
const windowOperation = vi.hoisted(() => vi.fn<(name: string) => string | undefined>())
vi.mock(import('../host'), async (importOriginal) => {
  const operation = (name: string) => () => {
    const failure = windowOperation(name)
    return failure === undefined ? Promise.resolve() : Promise.reject(failure)
  }
  return {
    ...(await importOriginal()),
    getKey: vi.fn(),
    appVersion: vi.fn(),
    checkForUpdate: vi.fn(),
    minimizeWindow: operation('minimizeWindow'),
    toggleMaximizeWindow: operation('toggleMaximizeWindow'),
    closeWindow: operation('closeWindow'),
  }
})
// The key check goes to the gateway; these tests have none (see AppFrame.keyboard.test.tsx).
vi.mock(import('../gateway'), async (importOriginal) => ({
  ...(await importOriginal()),
  checkKeyAccepted: () => Promise.resolve('unknown' as const),
}))
vi.mock('../views/marketplace/MarketplaceView', async () => ({
  MarketplaceView: (await import('./testing/stand-in-views')).standIn('marketplace'),
}))
vi.mock('../views/detail/ApiDetailView', async () => ({
  ApiDetailView: (await import('./testing/stand-in-views')).standIn('detail'),
}))
vi.mock('../views/status/StatusView', async () => ({
  StatusView: (await import('./testing/stand-in-views')).standIn('status'),
}))
vi.mock('../views/settings/SettingsView', async () => ({
  SettingsView: (await import('./testing/stand-in-views')).standIn('settings'),
}))

const mocked = vi.mocked(host)

beforeEach(() => {
  vi.resetAllMocks()
  mocked.getKey.mockResolvedValue('')
  mocked.appVersion.mockResolvedValue('0.1.3')
  mocked.checkForUpdate.mockResolvedValue(null)
  for (const name of Object.keys(created)) delete created[name]
})
afterEach(cleanup)

// The test runner's process, to watch for promise rejections nobody handles.
const testProcess = (globalThis as unknown as { process: NodeLikeProcess }).process
interface NodeLikeProcess {
  on(event: 'unhandledRejection', listener: (reason: unknown) => void): void
  off(event: 'unhandledRejection', listener: (reason: unknown) => void): void
}

/** Lets the start-up promises settle and the frame re-render. */
const settle = () => act(async () => {})

const nav = () => screen.getByRole('navigation')
const navEntry = (label: string) => within(nav()).getByText(label).closest('button') as HTMLButtonElement
const highlighted = () =>
  within(nav())
    .getAllByRole('button')
    .filter((button) => button.getAttribute('aria-current') === 'page')
    .map((button) => button.textContent)
const shownViews = () => Array.from(screen.getByRole('main').querySelectorAll('[data-view]'))
const shownView = () => {
  const views = shownViews()
  expect(views).toHaveLength(1)
  return views[0] as HTMLElement
}
const press = (text: string) => fireEvent.click(screen.getByText(text))
const keyBox = () => screen.queryByText('● Key connected') ?? screen.queryByText('Set your Tarvo key →')
const versionLine = () => screen.queryByText(/^v\d/)

describe('start-up', () => {
  it.each([
    [
      'a stored key and a version',
      () => Promise.resolve('tvk_live_x'),
      () => Promise.resolve('0.1.3'),
      '● Key connected',
      'v0.1.3',
    ],
    [
      'no key (null) and an empty version',
      () => Promise.resolve(null as unknown as string),
      () => Promise.resolve(''),
      'Set your Tarvo key →',
      null,
    ],
    [
      'no key ("")',
      () => Promise.resolve(''),
      () => Promise.resolve('2.0.0-beta.1'),
      'Set your Tarvo key →',
      'v2.0.0-beta.1',
    ],
    [
      'both failing',
      () => Promise.reject('Command get_key not allowed by ACL'),
      () => Promise.reject(new Error('gone')),
      'Set your Tarvo key →',
      null,
    ],
  ])('%s', async (_name, getKey, appVersion, keyText, versionText) => {
    mocked.getKey.mockImplementation(getKey)
    mocked.appVersion.mockImplementation(appVersion)
    const { container } = render(<AppFrame />)
    await settle()

    expect(keyBox()?.textContent).toBe(keyText)
    expect(versionLine()?.textContent ?? null).toBe(versionText)
    // Failures are silent.
    expect(container.textContent).not.toMatch(/ACL|gone/)
    expect(shownView().dataset.view).toBe('marketplace')
  })

  it('asks for the key, the version and an update at once, and shows each answer as it comes', async () => {
    const key = deferred<string>()
    const version = deferred<string>()
    mocked.getKey.mockReturnValue(key.promise)
    mocked.appVersion.mockReturnValue(version.promise)
    mocked.checkForUpdate.mockReturnValue(new Promise(() => {}))
    render(<AppFrame />)

    expect(mocked.getKey).toHaveBeenCalledTimes(1)
    expect(mocked.appVersion).toHaveBeenCalledTimes(1)
    expect(mocked.checkForUpdate).toHaveBeenCalledTimes(1)
    expect(mocked.checkForUpdate).toHaveBeenCalledWith()
    expect(keyBox()?.textContent).toBe('Set your Tarvo key →')
    expect(versionLine()).toBeNull()

    await act(async () => version.resolve('0.1.3'))
    expect(versionLine()?.textContent).toBe('v0.1.3')
    expect(keyBox()?.textContent).toBe('Set your Tarvo key →')

    await act(async () => key.resolve('tvk_live_x'))
    expect(keyBox()?.textContent).toBe('● Key connected')
  })

  it('keeps a key saved in the settings view over a start-up answer that arrives later', async () => {
    const key = deferred<string>()
    mocked.getKey.mockReturnValue(key.promise)
    render(<AppFrame />)
    fireEvent.click(navEntry('Settings'))
    press('clear key')
    await act(async () => key.resolve('tvk_live_old'))
    expect(keyBox()?.textContent).toBe('Set your Tarvo key →')
  })
})

describe('navigation', () => {
  const openFromView = () => press('open weather-now')
  const choose = (label: string) => () => fireEvent.click(navEntry(label))

  it.each([
    ['at start', [], 'marketplace', '◇Marketplace'],
    ['a card opened from the marketplace', [openFromView], 'detail', '◇Marketplace'],
    ['the status view', [choose('Status')], 'status', '◈Status'],
    ['a tile opened from the status view', [choose('Status'), openFromView], 'detail', '◇Marketplace'],
    ['the settings view', [choose('Settings')], 'settings', '⚙Settings'],
    ['"Set your Tarvo key →"', [() => press('Set your Tarvo key →')], 'settings', '⚙Settings'],
    ['"Marketplace" from the detail view', [openFromView, choose('Marketplace')], 'marketplace', '◇Marketplace'],
  ])('%s: shows that view and highlights one entry', async (_name, steps, view, entry) => {
    render(<AppFrame />)
    await settle()
    for (const step of steps) step()
    expect(shownView().dataset.view).toBe(view)
    expect(highlighted()).toEqual([entry])
  })

  it('passes the slug to the detail view; "back" returns to the marketplace even when opened from status', async () => {
    render(<AppFrame />)
    await settle()
    fireEvent.click(navEntry('Status'))
    press('open weather-now')
    expect(shownView().dataset.slug).toBe('weather-now')
    press('back')
    expect(shownView().dataset.view).toBe('marketplace')
  })

  it.each(['Marketplace', 'Status', 'Settings'])(
    'choosing "%s" while it is shown keeps the view and its state',
    async (label) => {
      render(<AppFrame />)
      await settle()
      fireEvent.click(navEntry(label))
      const name = shownView().dataset.view as string
      press(`${name} clicks: 0`)
      press(`${name} clicks: 1`)
      const before = shownView()

      fireEvent.click(navEntry(label))
      expect(shownView()).toBe(before)
      expect(screen.getByText(`${name} clicks: 2`)).toBeTruthy()
      expect(created[name]).toBe(1)
      // The marketplace, shown from the start, hears of every re-choice, to ask again for a
      // catalogue that failed.
      fireEvent.click(navEntry(label))
      expect(shownView().dataset.reselected).toBe(name === 'marketplace' ? '3' : undefined)
    },
  )

  it('creates a view afresh on every entry', async () => {
    render(<AppFrame />)
    await settle()
    press('marketplace clicks: 0')
    fireEvent.click(navEntry('Status'))
    fireEvent.click(navEntry('Marketplace'))
    expect(screen.getByText('marketplace clicks: 0')).toBeTruthy()

    press('marketplace clicks: 0')
    press('open weather-now')
    press('back')
    expect(screen.getByText('marketplace clicks: 0')).toBeTruthy()
    expect(created).toEqual({ marketplace: 3, status: 1, detail: 1 })
  })
})

describe('key changes', () => {
  it('a call the gateway refuses with 401 marks the key refused, until a key is saved again', async () => {
    mocked.getKey.mockResolvedValue('tvk_live_stored')
    render(<AppFrame />)
    await settle()
    fireEvent.click(screen.getByText('open weather-now'))
    expect(screen.getByText('● Key connected')).toBeTruthy()
    fireEvent.click(screen.getByText('call refused'))
    expect(screen.queryByText('● Key connected')).toBeNull()
    expect(screen.getByText('The gateway refused this key')).toBeTruthy()
    fireEvent.click(screen.getByText('Check it in Settings →'))
    fireEvent.click(screen.getByText('save key'))
    await settle()
    expect(screen.getByText('● Key connected')).toBeTruthy()
    expect(screen.queryByText('The gateway refused this key')).toBeNull()
  })

  it('reach the key box and every view at once', async () => {
    render(<AppFrame />)
    await settle()
    fireEvent.click(navEntry('Settings'))
    expect(shownView().dataset.apiKey).toBe('')

    press('save key')
    expect(keyBox()?.textContent).toBe('● Key connected')
    expect(shownView().dataset.apiKey).toBe('tvk_live_saved')
    // The settings view is not re-created by its own key change.
    expect(created.settings).toBe(1)

    fireEvent.click(navEntry('Status'))
    expect(shownView().dataset.apiKey).toBe('tvk_live_saved')
    press('open weather-now')
    expect(shownView().dataset.apiKey).toBe('tvk_live_saved')

    fireEvent.click(navEntry('Settings'))
    press('clear key')
    expect(keyBox()?.textContent).toBe('Set your Tarvo key →')
  })
})

describe('title bar', () => {
  it.each([
    ['—', 'minimizeWindow'],
    ['▢', 'toggleMaximizeWindow'],
    ['✕', 'closeWindow'],
  ])('"%s" calls %s, and a failure shows nothing and escapes nowhere', async (glyph, operation) => {
    const { container } = render(<AppFrame />)
    await settle()
    fireEvent.click(screen.getByText(glyph))
    expect(windowOperation.mock.calls).toEqual([[operation]])

    const escaped: unknown[] = []
    const onUnhandled = (reason: unknown) => escaped.push(reason)
    testProcess.on('unhandledRejection', onUnhandled)
    try {
      windowOperation.mockReturnValue('Command window_close not allowed by ACL')
      fireEvent.click(screen.getByText(glyph))
      await settle()
      await new Promise((resolve) => setTimeout(resolve, 0))
    } finally {
      testProcess.off('unhandledRejection', onUnhandled)
    }
    expect(windowOperation).toHaveBeenCalledTimes(2)
    expect(escaped).toEqual([])
    expect(container.textContent).not.toContain('ACL')
  })

  it('marks only the bar and its left group as drag regions', async () => {
    const { container } = render(<AppFrame />)
    await settle()
    const [attribute] = Object.keys(host.dragRegion)
    const marked = Array.from(container.querySelectorAll(`[${attribute}]`))
    expect(marked).toHaveLength(2)
    const [bar, leftGroup] = marked

    // The bar holds the window buttons; the left group holds the dot and the wordmark.
    for (const glyph of ['—', '▢', '✕']) expect(bar.contains(screen.getByText(glyph))).toBe(true)
    expect(bar.contains(leftGroup)).toBe(true)
    expect(leftGroup.textContent).toBe('TarvoLink')
    // None of the bar's buttons, nor anything inside the left group, is a drag region.
    for (const element of [...bar.querySelectorAll('button'), ...leftGroup.querySelectorAll('*')]) {
      expect(element.hasAttribute(attribute)).toBe(false)
    }
    // Nothing in the sidebar or the main area drags the window.
    expect(marked.some((element) => element.closest('aside, main'))).toBe(false)
  })

  it('draws the wordmark as one word with "Link" in the accent colour', async () => {
    render(<AppFrame />)
    await settle()
    const accents = screen.getAllByText('Link')
    expect(accents).toHaveLength(2) // title bar and sidebar
    for (const accent of accents) {
      expect(accent.parentElement?.textContent).toBe('TarvoLink')
      expect(accent.classList.contains('text-primary')).toBe(true)
    }
    expect(screen.getByText('one key, every API')).toBeTruthy()
  })
})
