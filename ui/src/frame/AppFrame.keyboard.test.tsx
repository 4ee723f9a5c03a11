// The frame's keyboard shortcuts, its skip link, and what the gateway says of the key, with the
// key check answered by msw and the views as stand-ins.
import { act, fireEvent, render, screen, within } from '@testing-library/preact'
import { http, HttpResponse } from 'msw'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { gatewayBaseUrl } from '../config'
import * as host from '../host'
import { mockGateway } from '../testing/gateway-mock'
import { AppFrame } from './AppFrame'
import { shortcutFor } from './shortcuts'

vi.mock(import('../host'), async (importOriginal) => ({
  ...(await importOriginal()),
  getKey: vi.fn(),
  appVersion: vi.fn(),
  checkForUpdate: vi.fn(),
  closeWindow: vi.fn(),
}))
vi.mock('../views/marketplace/MarketplaceView', async () => ({
  MarketplaceView: () => (
    <section data-view="marketplace">
      <input id="marketplace-search" aria-label="Search the marketplace" />
    </section>
  ),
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

const server = mockGateway()
const mocked = vi.mocked(host)

/** Answers the key check with `reply` and records the keys it was asked about. */
function serveKeyCheck(reply: () => Response) {
  const asked: (string | null)[] = []
  server.use(
    http.get(`${gatewayBaseUrl}/v1/keys`, ({ request }) => {
      asked.push(request.headers.get('x-tarvo-key'))
      return reply()
    }),
  )
  return asked
}

beforeEach(() => {
  mocked.getKey.mockResolvedValue('')
  mocked.appVersion.mockResolvedValue('0.1.3')
  mocked.checkForUpdate.mockResolvedValue(null)
  mocked.closeWindow.mockResolvedValue(undefined)
})

const settle = () => act(async () => {})
const currentView = () => screen.getByRole('main').querySelector('[data-view]')?.getAttribute('data-view')
const key = (init: KeyboardEventInit, target: Element = document.activeElement ?? document.body) =>
  fireEvent.keyDown(target, init)

describe('shortcutFor', () => {
  const field = document.createElement('input')
  const button = document.createElement('button')
  it.each<[string, KeyboardEventInit, 'detail' | 'status', Element, string | null]>([
    ['Ctrl+K in a field', { key: 'k', ctrlKey: true }, 'status', field, 'search'],
    ['"/" outside a field', { key: '/' }, 'status', button, 'search'],
    ['"/" typed into a field', { key: '/' }, 'status', field, null],
    ['Ctrl+2', { key: '2', ctrlKey: true }, 'detail', field, 'status'],
    ['Ctrl+Shift+2', { key: '2', ctrlKey: true, shiftKey: true }, 'detail', button, null],
    ['Alt+Left on a detail', { key: 'ArrowLeft', altKey: true }, 'detail', field, 'back'],
    ['Alt+Left elsewhere', { key: 'ArrowLeft', altKey: true }, 'status', button, null],
    ['Esc on a detail', { key: 'Escape' }, 'detail', button, 'back'],
    ['Esc in a field of a detail', { key: 'Escape' }, 'detail', field, null],
    ['Ctrl+W', { key: 'w', ctrlKey: true }, 'status', field, 'close'],
    ['Ctrl+Q with Caps Lock', { key: 'Q', ctrlKey: true }, 'status', button, 'close'],
    ['Ctrl+plus: the page keeps its scale', { key: '+', ctrlKey: true }, 'status', button, null],
  ])('%s', (_name, init, view, target, action) => {
    const event = new KeyboardEvent('keydown', init)
    expect(shortcutFor(event, view, target)).toBe(action)
  })
})

describe('the shortcuts in the window', () => {
  it('go to the views, back from a detail, and to the search field from anywhere', async () => {
    render(<AppFrame />)
    await settle()
    key({ key: '3', ctrlKey: true })
    expect(currentView()).toBe('settings')
    key({ key: '2', ctrlKey: true })
    expect(currentView()).toBe('status')
    fireEvent.click(screen.getByText('open weather-now'))
    expect(currentView()).toBe('detail')
    key({ key: 'ArrowLeft', altKey: true })
    expect(currentView()).toBe('marketplace')

    key({ key: '2', ctrlKey: true })
    key({ key: 'k', ctrlKey: true })
    expect(currentView()).toBe('marketplace')
    expect(document.activeElement?.id).toBe('marketplace-search')
    // "/" is a character in the field, not a shortcut.
    expect(key({ key: '/' })).toBe(true)
    expect(mocked.closeWindow).not.toHaveBeenCalled()
    key({ key: 'q', ctrlKey: true })
    expect(mocked.closeWindow).toHaveBeenCalledTimes(1)
  })

  it('the skip link takes the focus to the highlighted entry of the sidebar; the list of shortcuts is there', async () => {
    render(<AppFrame />)
    await settle()
    const skip = screen.getByRole('link', { name: 'Skip to the sidebar' })
    expect(document.body.querySelector('a, button')).toBe(skip)
    fireEvent.click(skip)
    expect(document.activeElement?.textContent).toContain('Marketplace')
    expect(document.activeElement?.getAttribute('title')).toBe('Marketplace (Ctrl+1)')
    const list = screen.getByText('Keyboard shortcuts').closest('details') as HTMLDetailsElement
    expect(within(list).getByText('Ctrl+K, /')).toBeTruthy()
  })
})

describe('whether the gateway accepts the key', () => {
  const refusedLine = () => screen.queryByText('The gateway refused this key')

  it.each([
    ['a refused key', () => HttpResponse.json({}, { status: 401 }), true],
    ['an accepted key', () => HttpResponse.json({ data: { keys: [{ usage: 1 }] } }), false],
    ['a gateway that is not there', () => HttpResponse.error(), false],
    ['a gateway that fails', () => new HttpResponse(null, { status: 502 }), false],
  ])('with %s at start, asked once', async (_name, reply, refused) => {
    const asked = serveKeyCheck(reply)
    mocked.getKey.mockResolvedValue('tvk_live_stored')
    render(<AppFrame />)
    await vi.waitFor(() => expect(asked).toEqual(['tvk_live_stored']))
    await settle()
    expect(screen.queryByText('● Key connected') === null).toBe(refused)
    expect(screen.queryByText('● Key refused') !== null).toBe(refused)
    expect(refusedLine() !== null).toBe(refused)
    if (refused) {
      fireEvent.click(screen.getByText('Check it in Settings →'))
      expect(document.querySelector('[data-view]')?.getAttribute('data-view')).toBe('settings')
    }
  })

  it('is asked again after every save, and not for no key', async () => {
    let status = 200
    const asked = serveKeyCheck(() => HttpResponse.json({}, { status }))
    render(<AppFrame />)
    await settle()
    expect(asked).toEqual([])
    key({ key: '3', ctrlKey: true })
    status = 403
    fireEvent.click(screen.getByText('save key'))
    await vi.waitFor(() => expect(refusedLine()).not.toBeNull())
    status = 200
    fireEvent.click(screen.getByText('save key'))
    await vi.waitFor(() => expect(asked).toHaveLength(2))
    await vi.waitFor(() => expect(refusedLine()).toBeNull())
    fireEvent.click(screen.getByText('clear key'))
    await settle()
    expect(asked).toHaveLength(2)
  })
})
