import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../../gateway'
import type { CatalogueEntry, KeyInfo } from '../../gateway'
import { REFRESH_PERIOD_MS, StatusView } from './StatusView'
import { deferred, type Deferred } from '../../testing/deferred'

vi.mock(import('../../gateway'), async (importOriginal) => {
  const actual = await importOriginal()
  return { ...actual, gateway: { ...actual.gateway, list: vi.fn() }, checkHealth: vi.fn(), fetchKeyInfo: vi.fn() }
})

const list = vi.mocked(client.gateway.list)
const checkHealth = vi.mocked(client.checkHealth)
const fetchKeyInfo = vi.mocked(client.fetchKeyInfo)

/** Every gateway call the view makes, held open until the test answers it. */
let pending: { list: Deferred<CatalogueEntry[]>[]; health: Deferred<boolean>[]; key: Deferred<KeyInfo | null>[] }

function holdReplies() {
  pending = { list: [], health: [], key: [] }
  list.mockImplementation(() => {
    const reply = deferred<CatalogueEntry[]>()
    pending.list.push(reply)
    return reply.promise
  })
  checkHealth.mockImplementation(() => {
    const reply = deferred<boolean>()
    pending.health.push(reply)
    return reply.promise
  })
  fetchKeyInfo.mockImplementation(() => {
    const reply = deferred<KeyInfo | null>()
    pending.key.push(reply)
    return reply.promise
  })
}

/** Answers every call at once with these replies. */
function answer(entries: CatalogueEntry[] | Error, health: boolean, keyInfo: KeyInfo | null = null) {
  list.mockImplementation(() => (entries instanceof Error ? Promise.reject(entries) : Promise.resolve(entries)))
  checkHealth.mockResolvedValue(health)
  fetchKeyInfo.mockResolvedValue(keyInfo)
}

function entry(
  slug: string,
  uptime: number | null,
  uptimeStatus = '',
  more: Partial<CatalogueEntry> = {},
): CatalogueEntry {
  return {
    slug,
    title: `${slug} title`,
    description: '',
    category: 'Weather',
    keyIncluded: false,
    endpointCount: 1,
    uptime,
    uptimeStatus,
    ...more,
  }
}

// One of each case the board draws differently.
const catalogue = [
  entry('edge', 95, '', { keyIncluded: true }),
  entry('slow', 94.9, '', { category: 'Maps' }),
  entry('quiet', null, 'maintenance', { keyIncluded: true }),
  entry('gone-up', 99.5, 'down'),
  entry('gone', null, 'down', { category: 'News' }),
]
const allUp = [entry('a', 99), entry('b', 100)]
const someDown = [entry('a', 99), entry('b', null, 'down'), entry('c', 80, 'down'), entry('d', 90)]

/** Lets pending promises settle and the view re-render. */
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)))
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)))

const pill = () => document.querySelector('[data-verdict]') as HTMLElement
const refreshButton = () => screen.getByTitle('Refresh') as HTMLButtonElement
const subtitle = () => screen.getByText(/^Live health across every API/).textContent
const tiles = () => Array.from(document.querySelectorAll<HTMLElement>('[data-tiles] button'))
const rows = () => Array.from(document.querySelectorAll<HTMLElement>('[data-attention] button'))
const statCard = (n: number) => document.querySelectorAll<HTMLElement>('[data-stat]')[n - 1]
const card = (n: number) => {
  const element = statCard(n)
  const value = element.children[1] as HTMLElement
  return {
    label: element.children[0].textContent,
    value: value.textContent,
    tone: Array.from(value.classList).find((c) => c.startsWith('text-') && c !== 'text-3xl'),
    sub: element.children[2]?.textContent ?? null,
  }
}

function show(apiKey = '', onOpen = vi.fn()) {
  const view = render(<StatusView apiKey={apiKey} onOpen={onOpen} />)
  return { ...view, onOpen }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2026, 2, 14, 9, 30, 5))
  vi.resetAllMocks()
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

describe('the board', () => {
  it('before the first refresh completes: "Checking…", a spinning disabled button, no verdict on the tiles', async () => {
    holdReplies()
    show('tvk_live_x')
    expect(pill().textContent).toBe('Checking…')
    expect(pill().className).toContain('text-danger')
    expect(subtitle()).toBe('Live health across every API ')
    expect(refreshButton().disabled).toBe(true)
    expect(refreshButton().querySelector('svg')?.classList.contains('animate-spin')).toBe(true)
    expect(screen.queryByText('Could not reach the gateway.')).toBeNull()
    expect(list).toHaveBeenCalledTimes(1)
    expect(checkHealth).toHaveBeenCalledTimes(1)
    // The key is asked for only after both.
    expect(fetchKeyInfo).not.toHaveBeenCalled()
  })

  it('draws the counts, one tile per API in catalogue order, and the APIs that need attention', async () => {
    answer(catalogue, true)
    const { onOpen } = show()
    await settle()

    expect([1, 2, 3, 4].map(card)).toEqual([
      { label: 'APIs live', value: '5', tone: 'text-fg', sub: '2 keyless' },
      { label: 'Operational', value: '2', tone: 'text-ok', sub: null },
      { label: 'Degraded', value: '1', tone: 'text-warn', sub: null },
      { label: 'Down', value: '2', tone: 'text-danger', sub: null },
    ])
    expect(tiles().map((tile) => [tile.title, tile.className.match(/\bbg-\S+/)?.[0]])).toEqual([
      ['edge title · 95% uptime', 'bg-ok/80'],
      ['slow title · 94.9% uptime', 'bg-warn'],
      ['quiet title · maintenance', 'bg-ok/80'],
      ['gone-up title · 99.5% uptime', 'bg-danger'],
      ['gone title · down', 'bg-danger'],
    ])
    expect(rows().map((row) => Array.from(row.children, (child) => child.textContent))).toEqual([
      ['gone title', 'News', 'down'],
      ['slow title', 'Maps', '94.9%'],
      ['gone-up title', 'Weather', '99.5%'],
    ])
    expect(rows().map((row) => row.lastElementChild?.className.match(/\btext-(danger|warn)\b/)?.[0])).toEqual([
      'text-danger',
      'text-warn',
      'text-danger',
    ])

    fireEvent.click(tiles()[2])
    fireEvent.click(rows()[0].firstElementChild as HTMLElement)
    expect(onOpen.mock.calls).toEqual([['quiet'], ['gone']])
  })

  it.each([
    ['the probe answers 2xx and nothing is down', allUp, true, 'All systems operational', 'text-ok'],
    [
      'the probe answers 2xx and some are degraded only',
      [entry('a', 99), entry('d', 90)],
      true,
      'Partial degradation',
      'text-warn',
    ],
    ['the probe answers 2xx and the catalogue lists nothing', [], true, 'All systems operational', 'text-ok'],
    ['the probe answers 2xx but the catalogue fails', new Error('Gateway 500'), true, 'Status unknown', 'text-danger'],
    ['the probe answers 2xx and two are down', someDown, true, 'Partial degradation', 'text-warn'],
    ['the probe fails although the catalogue loaded', allUp, false, 'Gateway unreachable', 'text-danger'],
    [
      'the probe fails and so does the catalogue',
      new Error('Gateway 503'),
      false,
      'Gateway unreachable',
      'text-danger',
    ],
  ])('the pill when %s', async (_name, entries, health, text, colour) => {
    answer(entries, health)
    show()
    await settle()
    expect(pill().textContent).toBe(text)
    expect(pill().className).toContain(colour)
    // The halo shows through in the verdict's colour.
    expect(pill().querySelector('.halo')?.className).toContain(colour.replace('text-', 'bg-'))
  })

  it('tells nothing of the APIs when the catalogue failed, whatever the probe says', async () => {
    answer(new Error('Gateway 502'), true)
    show()
    await settle()
    expect([1, 2, 3, 4].map(card)).toEqual([
      { label: 'APIs live', value: '—', tone: 'text-fg', sub: null },
      { label: 'Operational', value: '—', tone: 'text-ok', sub: null },
      { label: 'Degraded', value: '—', tone: 'text-fg', sub: null },
      { label: 'Down', value: '—', tone: 'text-fg', sub: null },
    ])
    expect(tiles()).toEqual([])
    screen.getByText('Could not reach the gateway.')
    screen.getByText('Unknown until the catalogue loads. Refresh to try again.')
    expect(screen.queryByText('Everything is healthy right now.')).toBeNull()
    expect(pill().textContent).toBe('Status unknown')
    expect(document.body.textContent).not.toContain('502')
  })

  it('says "Could not reach the gateway." of a failed catalogue only while no refresh runs', async () => {
    holdReplies()
    show()
    pending.list[0].reject(new Error('Gateway 502'))
    pending.health[0].resolve(true)
    await settle()
    screen.getByText('Could not reach the gateway.')

    fireEvent.click(refreshButton())
    await settle()
    expect(refreshButton().disabled).toBe(true)
    expect(screen.queryByText('Could not reach the gateway.')).toBeNull()

    pending.list[1].reject(new Error('Gateway 502'))
    pending.health[1].resolve(true)
    await settle()
    screen.getByText('Could not reach the gateway.')
  })

  it('says "Everything is healthy right now." only of a catalogue that arrived with nothing to attend to', async () => {
    holdReplies()
    show()
    expect(screen.queryByText('Everything is healthy right now.')).toBeNull()
    screen.getByText('Checking every API…')
    pending.list[0].resolve([entry('a', 99), entry('b', 95)])
    pending.health[0].resolve(true)
    await settle()
    screen.getByText('Everything is healthy right now.')
    expect(screen.queryByText('Checking every API…')).toBeNull()
  })
})

describe('card 4', () => {
  const usage: KeyInfo = { usage: 12873, plan: 'Builder' }

  it.each([
    ['no key', '', usage, { label: 'Down', value: '1', tone: 'text-danger', sub: null }],
    [
      'a key whose information cannot be read',
      'tvk_live_x',
      null,
      { label: 'Down', value: '1', tone: 'text-danger', sub: null },
    ],
    [
      'a key with usage',
      'tvk_live_x',
      usage,
      { label: 'Your API calls', value: (12873).toLocaleString(), tone: 'text-primary', sub: 'Builder plan' },
    ],
  ])('with %s', async (_name, key, keyInfo, expected) => {
    answer([entry('a', 99), entry('b', null, 'down')], true, keyInfo)
    show(key)
    await settle()
    expect(card(4)).toEqual(expected)
    expect(fetchKeyInfo.mock.calls).toEqual(key === '' ? [] : [[key]])
  })

  it('changes after the spinner has stopped, once the usage arrives', async () => {
    holdReplies()
    show('tvk_live_x')
    pending.list[0].resolve(allUp)
    pending.health[0].resolve(true)
    await settle()
    expect(refreshButton().disabled).toBe(false)
    expect(card(4).label).toBe('Down')
    expect(fetchKeyInfo.mock.calls).toEqual([['tvk_live_x']])

    pending.key[0].resolve(usage)
    await settle()
    expect(card(4).label).toBe('Your API calls')
  })
})

describe('refreshing', () => {
  const updatedAt = (date: Date) => `Live health across every API · updated ${date.toLocaleTimeString()}`

  it('refreshes every 45 s from creation, moving the "updated" time, and stops when the view goes', async () => {
    answer(allUp, true)
    const start = new Date()
    const { unmount } = show()
    await settle()
    expect(list).toHaveBeenCalledTimes(1)
    expect(subtitle()).toBe(updatedAt(start))

    await advance(REFRESH_PERIOD_MS - 1)
    expect(list).toHaveBeenCalledTimes(1)
    await advance(1)
    expect(list).toHaveBeenCalledTimes(2)
    expect(checkHealth).toHaveBeenCalledTimes(2)
    expect(subtitle()).toBe(updatedAt(new Date(start.getTime() + REFRESH_PERIOD_MS)))

    await advance(REFRESH_PERIOD_MS)
    expect(list).toHaveBeenCalledTimes(3)

    unmount()
    await advance(10 * REFRESH_PERIOD_MS)
    expect(list).toHaveBeenCalledTimes(3)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('a key change refreshes at once and starts a fresh period', async () => {
    answer(allUp, true, { usage: 1, plan: 'Free' })
    const { rerender } = show('')
    await settle()
    await advance(30_000)
    expect(list).toHaveBeenCalledTimes(1)

    rerender(<StatusView apiKey="tvk_live_new" onOpen={vi.fn()} />)
    await settle()
    expect(list).toHaveBeenCalledTimes(2)
    expect(fetchKeyInfo.mock.calls).toEqual([['tvk_live_new']])
    expect(card(4).label).toBe('Your API calls')

    // The old period would have fallen due 15 s later; the new one falls due 45 s after the change.
    await advance(REFRESH_PERIOD_MS - 1)
    expect(list).toHaveBeenCalledTimes(2)
    await advance(1)
    expect(list).toHaveBeenCalledTimes(3)
    expect(vi.getTimerCount()).toBe(1)
  })

  it('the button refreshes when not loading and is disabled while a refresh runs', async () => {
    holdReplies()
    show()
    pending.list[0].resolve(allUp)
    pending.health[0].resolve(true)
    await settle()

    fireEvent.click(refreshButton())
    expect(list).toHaveBeenCalledTimes(2)
    await settle()
    expect(refreshButton().disabled).toBe(true)
    expect(refreshButton().querySelector('svg')?.classList.contains('animate-spin')).toBe(true)
    // The last results stay on screen meanwhile.
    expect(tiles()).toHaveLength(2)
    expect(pill().textContent).toBe('All systems operational')

    pending.list[1].resolve(someDown)
    pending.health[1].resolve(true)
    await settle()
    expect(refreshButton().disabled).toBe(false)
    expect(tiles()).toHaveLength(4)
    expect(pill().textContent).toBe('Partial degradation')
  })

  // The first refresh (key "old") is still out when the key changes and a second one starts.
  // Whatever order the replies come in, the board ends with the second one's results.
  const replies = {
    old: { index: 0, key: 'tvk_live_old', entries: allUp, health: false, usage: { usage: 111, plan: 'Old' } },
    new: { index: 1, key: 'tvk_live_new', entries: someDown, health: true, usage: { usage: 222, plan: 'New' } },
  }
  type Step = ['catalogue' | 'usage', 'old' | 'new']
  it.each<[string, Step[]]>([
    [
      'the later refresh answers first',
      [
        ['catalogue', 'new'],
        ['usage', 'new'],
        ['catalogue', 'old'],
        ['usage', 'old'],
      ],
    ],
    [
      'the earlier refresh answers first',
      [
        ['catalogue', 'old'],
        ['catalogue', 'new'],
        ['usage', 'new'],
        ['usage', 'old'],
      ],
    ],
    [
      'the earlier usage arrives last',
      [
        ['catalogue', 'old'],
        ['catalogue', 'new'],
        ['usage', 'old'],
        ['usage', 'new'],
      ],
    ],
  ])('overlapping refreshes end with the one started last: %s', async (_name, steps) => {
    holdReplies()
    const { rerender } = show(replies.old.key)
    rerender(<StatusView apiKey={replies.new.key} onOpen={vi.fn()} />)
    await settle()
    expect(list).toHaveBeenCalledTimes(2)

    for (const [what, which] of steps) {
      const reply = replies[which]
      if (what === 'catalogue') {
        pending.list[reply.index].resolve(reply.entries)
        pending.health[reply.index].resolve(reply.health)
      } else {
        // A refresh whose results were dropped need not ask for its key's usage at all.
        const asked = fetchKeyInfo.mock.calls.findIndex(([key]) => key === reply.key)
        if (asked >= 0) pending.key[asked].resolve(reply.usage)
      }
      await settle()
    }
    expect(tiles()).toHaveLength(someDown.length)
    expect(pill().textContent).toBe('Partial degradation')
    expect(card(4)).toMatchObject({ label: 'Your API calls', sub: 'New plan' })
    expect(refreshButton().disabled).toBe(false)
  })

  it('drops results that arrive after the view has gone', async () => {
    holdReplies()
    const errors = vi.spyOn(console, 'error')
    const { unmount } = show('tvk_live_x')
    unmount()
    pending.list[0].resolve(allUp)
    pending.health[0].resolve(true)
    await settle()
    expect(fetchKeyInfo).not.toHaveBeenCalled()
    expect(errors).not.toHaveBeenCalled()
  })
})
