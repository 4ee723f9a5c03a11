// The marketplace against catalogue replies served by msw: loading, the derived chips, the
// filter and the cards, as the user sees them.
import { act, fireEvent, render, screen, within } from '@testing-library/preact'
import { http, HttpResponse } from 'msw'
import { mockGateway } from '../../testing/gateway-mock'
import { describe, expect, it, vi } from 'vitest'
import { gatewayBaseUrl } from '../../config'
import { MarketplaceView } from './MarketplaceView'

const server = mockGateway()

interface RawEntry {
  slug: string
  title: string
  description: string
  category: string
  keyIncluded?: boolean
  endpointCount?: number
  uptime?: number | null
  uptimeStatus?: string
}

// Categories: Finance 3, then Weather 2 and Maps 2 (a tie, Weather first in the catalogue), then
// "ai" 1 and "AI" 1 (a tie between two categories that differ only in case).
const catalogue: RawEntry[] = [
  {
    slug: 'storm',
    title: 'Storm Tracker',
    description: 'Cyclone tracks and forecast cones',
    category: 'Weather',
    keyIncluded: true,
    endpointCount: 1,
    uptime: 95,
    uptimeStatus: 'operational',
  },
  {
    slug: 'geo',
    title: 'Geocoder',
    description: 'Addresses to coordinates',
    category: 'Maps',
    endpointCount: 3,
    uptime: 0,
    uptimeStatus: 'down',
  },
  {
    slug: 'fx',
    title: 'Currency Rates',
    description: 'Daily exchange rates',
    category: 'Finance',
    endpointCount: 4,
    uptime: null,
    uptimeStatus: 'maintenance',
  },
  {
    slug: 'air',
    title: 'Air Quality',
    description: 'AQI and pollen forecast',
    category: 'Weather',
    keyIncluded: true,
    endpointCount: 2,
    uptime: 99.98,
    uptimeStatus: 'degraded',
  },
  {
    slug: 'chat',
    title: 'Chat Completion',
    description: 'Large language model replies',
    category: 'ai',
    endpointCount: 2,
  },
  {
    slug: 'stocks',
    title: 'Stock Quotes',
    description: 'Quotes and candles',
    category: 'Finance',
    endpointCount: 5,
    uptime: 62.5,
    uptimeStatus: 'down',
  },
  {
    slug: 'route',
    title: 'Routing',
    description: 'Directions by car or bike',
    category: 'Maps',
    endpointCount: 2,
    uptime: 100,
  },
  {
    slug: 'tts',
    title: 'Speech Synth',
    description: 'Reads weather reports aloud',
    category: 'AI',
    endpointCount: 1,
    uptime: 97,
  },
  {
    slug: 'iban',
    title: 'IBAN Validator',
    description: 'Checksums and bank lookups',
    category: 'Finance',
    endpointCount: 2,
    uptime: 100,
  },
]

/** Serves the catalogue reply (or any other) and counts the requests. */
function serveCatalogue(reply: () => Response | Promise<Response> = () => HttpResponse.json({ data: catalogue })) {
  const requests: string[] = []
  server.use(
    http.get(`${gatewayBaseUrl}/v1/apis`, ({ request }) => {
      requests.push(request.url)
      return reply()
    }),
  )
  return requests
}

async function renderLoaded(entries: RawEntry[] = catalogue) {
  serveCatalogue(() => HttpResponse.json({ data: entries, meta: { count: entries.length } }))
  const onOpen = vi.fn<(slug: string) => void>()
  render(<MarketplaceView onOpen={onOpen} />)
  await screen.findByText(`${entries.length} APIs · one Tarvo key reaches all of them`)
  return { onOpen }
}

const searchField = () => screen.getByPlaceholderText('Search weather, currency, youtube…') as HTMLInputElement
const search = (text: string) => fireEvent.input(searchField(), { target: { value: text } })
const chipRow = () => screen.getByRole('button', { name: 'All' }).parentElement as HTMLElement
const chips = () =>
  within(chipRow())
    .getAllByRole('button')
    .map((chip) => chip.textContent)
const chosenChips = () =>
  within(chipRow())
    .getAllByRole('button')
    .filter((chip) => chip.classList.contains('badge-chosen'))
    .map((chip) => chip.textContent)
const chip = (category: string) =>
  within(chipRow())
    .getAllByRole('button')
    .find((button) => button.firstChild?.textContent === category) as HTMLElement
/** The titles of the shown cards, in grid order. */
const shownTitles = () => Array.from(document.querySelectorAll('.grid > button h2'), (title) => title.textContent)
const titleOf = (slug: string) => catalogue.find((entry) => entry.slug === slug)?.title
const card = (title: string) => screen.getByText(title).closest('button') as HTMLElement

describe('loading', () => {
  it('shows the loading line and a count of 0 until the catalogue arrives, and asks once', async () => {
    let answer!: () => void
    const requests = serveCatalogue(
      () => new Promise<Response>((resolve) => (answer = () => resolve(HttpResponse.json({ data: catalogue })))),
    )
    render(<MarketplaceView onOpen={() => {}} />)
    expect(screen.getByText('Loading the marketplace…')).toBeTruthy()
    expect(screen.getByText('0 APIs · one Tarvo key reaches all of them')).toBeTruthy()
    expect(screen.queryByText('No APIs match.')).toBeNull()

    await vi.waitFor(() => expect(requests).toHaveLength(1))
    answer()
    await screen.findByText('9 APIs · one Tarvo key reaches all of them')
    expect(screen.queryByText('Loading the marketplace…')).toBeNull()
    expect(requests).toEqual([`${gatewayBaseUrl}/v1/apis`])
  })

  it('an empty catalogue: count 0, only "All" and "No APIs match."', async () => {
    serveCatalogue(() => HttpResponse.json({ data: [] }))
    render(<MarketplaceView onOpen={() => {}} />)
    await screen.findByText('No APIs match.')
    expect(screen.getByText('0 APIs · one Tarvo key reaches all of them')).toBeTruthy()
    expect(chips()).toEqual(['All'])
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull()
  })

  it.each([
    ['a 502', () => HttpResponse.json({ error: { status: 502 } }, { status: 502 }), 'Gateway 502'],
    ['a body that is not JSON', () => new HttpResponse('<html>oops'), /JSON/],
    ['no reply at all', () => HttpResponse.error(), /./],
  ])('%s: the message in danger and "Try again", no count and no "No APIs match."', async (_name, reply, message) => {
    serveCatalogue(reply)
    render(<MarketplaceView onOpen={() => {}} />)
    const alert = await screen.findByRole('alert')
    expect(alert.textContent).toMatch(message)
    expect(alert.classList.contains('text-danger')).toBe(true)
    expect(screen.getByText('The marketplace could not be loaded.')).toBeTruthy()
    expect(screen.queryByText(/ APIs · one Tarvo key reaches all of them$/)).toBeNull()
    expect(screen.queryByText('No APIs match.')).toBeNull()
    expect(screen.queryByText('Loading the marketplace…')).toBeNull()
    expect(chips()).toEqual(['All'])
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy()
  })

  it('"Try again" and choosing the view again in the sidebar load anew after a failure, and only then', async () => {
    let fail = true
    const requests = serveCatalogue(() =>
      fail ? HttpResponse.json({}, { status: 500 }) : HttpResponse.json({ data: catalogue }),
    )
    const view = render(<MarketplaceView onOpen={() => {}} reselected={0} />)
    await screen.findByText('Gateway 500')

    fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
    expect(screen.getByText('Loading the marketplace…')).toBeTruthy()
    expect(screen.queryByRole('alert')).toBeNull()
    await screen.findByText('Gateway 500')
    expect(requests).toHaveLength(2)

    fail = false
    view.rerender(<MarketplaceView onOpen={() => {}} reselected={1} />)
    await screen.findByText('9 APIs · one Tarvo key reaches all of them')
    expect(requests).toHaveLength(3)

    // Loaded, a re-choice keeps what the user typed and asks for nothing.
    search('storm')
    view.rerender(<MarketplaceView onOpen={() => {}} reselected={2} />)
    await act(async () => {})
    expect(searchField().value).toBe('storm')
    expect(requests).toHaveLength(3)
  })
})

describe('category chips', () => {
  it('count every entry per category, most first, ties in catalogue order, case kept apart', async () => {
    await renderLoaded()
    expect(chips()).toEqual(['All', 'Finance 3', 'Weather 2', 'Maps 2', 'ai 1', 'AI 1'])
    // The count stands in its own span, after a space.
    expect(chip('Finance').querySelector('span')?.textContent).toBe('3')
    expect(chosenChips()).toEqual(['All'])
  })

  it('keep their counts while a chip is chosen and the query narrows', async () => {
    await renderLoaded()
    fireEvent.click(chip('Weather'))
    search('air')
    expect(shownTitles()).toEqual(['Air Quality'])
    expect(chips()).toEqual(['All', 'Finance 3', 'Weather 2', 'Maps 2', 'ai 1', 'AI 1'])
  })

  it.each([
    ['a chip chooses its category', ['Maps'], 'Maps 2', ['Geocoder', 'Routing']],
    ['the chosen chip again returns to "All"', ['Maps', 'Maps'], 'All', catalogue.map((entry) => entry.title)],
    [
      'another chip moves the choice',
      ['Maps', 'Finance'],
      'Finance 3',
      ['Currency Rates', 'Stock Quotes', 'IBAN Validator'],
    ],
    ['"All" clears the choice', ['Maps', 'All'], 'All', catalogue.map((entry) => entry.title)],
    ['"All" while "All" is chosen keeps it', ['All'], 'All', catalogue.map((entry) => entry.title)],
    ['the category is compared exactly: "AI"', ['AI'], 'AI 1', ['Speech Synth']],
    ['the category is compared exactly: "ai"', ['ai'], 'ai 1', ['Chat Completion']],
  ])('%s', async (_name, presses, chosen, titles) => {
    await renderLoaded()
    for (const name of presses)
      fireEvent.click(name === 'All' ? screen.getByRole('button', { name: 'All' }) : chip(name))
    expect(chosenChips()).toEqual([chosen])
    expect(shownTitles()).toEqual(titles)
  })
})

describe('filter', () => {
  it.each<[string, string, string | null, string[]]>([
    ['an empty query shows everything in catalogue order', '', null, catalogue.map((entry) => entry.slug)],
    ['a blank query counts as empty', '   ', null, catalogue.map((entry) => entry.slug)],
    ['spaces and capitals around the query are ignored', '  AIR Quality ', null, ['air']],
    ['a category name finds its entries whatever their texts', 'WEATHER', null, ['storm', 'air', 'tts']],
    ['the description is searched', 'pollen', null, ['air']],
    ['the query is one substring, spaces inside kept', 'exchange rates', null, ['fx']],
    ['the query is not split into words', 'rates daily', null, []],
    ['no match across two fields', 'routing directions', null, []],
    ['inner spaces are not trimmed', 'air  quality', null, []],
    ['with a chip, the query narrows within its category', 'a', 'Maps', ['geo', 'route']],
    ['with a chip, a match outside its category stays hidden', 'quotes', 'Weather', []],
  ])('%s', async (_name, query, chosen, slugs) => {
    await renderLoaded()
    if (chosen !== null) fireEvent.click(chip(chosen))
    search(query)
    expect(shownTitles()).toEqual(slugs.map(titleOf))
    expect(screen.queryByText('No APIs match.') !== null).toBe(slugs.length === 0)
  })

  it('applies at every keystroke, without changing the count line', async () => {
    await renderLoaded()
    search('q')
    expect(shownTitles()).toEqual(['Air Quality', 'Stock Quotes'])
    search('quo')
    expect(shownTitles()).toEqual(['Stock Quotes'])
    search('quox')
    expect(shownTitles()).toEqual([])
    search('quo')
    expect(shownTitles()).toEqual(['Stock Quotes'])
    search('')
    expect(shownTitles()).toHaveLength(9)
    expect(screen.getByText('9 APIs · one Tarvo key reaches all of them')).toBeTruthy()
  })

  it('keeps entries that share a slug apart', async () => {
    const twins: RawEntry[] = [
      { slug: '', title: 'First', description: '', category: 'X' },
      { slug: '', title: 'Second', description: '', category: 'X' },
    ]
    await renderLoaded(twins)
    search('sec')
    expect(shownTitles()).toEqual(['Second'])
    search('')
    expect(shownTitles()).toEqual(['First', 'Second'])
  })
})

describe('cards', () => {
  it.each([
    ['storm', 'key included', 'Weather', '1 endpoint', '· 95%', 'text-ok'],
    ['geo', 'BYOK', 'Maps', '3 endpoints', '· 0%', 'text-danger'],
    ['fx', 'BYOK', 'Finance', '4 endpoints', null, null],
    ['air', 'key included', 'Weather', '2 endpoints', '· 99.98%', 'text-ok'],
    ['chat', 'BYOK', 'ai', '2 endpoints', null, null],
    ['stocks', 'BYOK', 'Finance', '5 endpoints', '· 62.5%', 'text-danger'],
  ])('%s: %s, footer %s · %s · %s', async (slug, badge, category, endpoints, uptime, tone) => {
    await renderLoaded()
    const footer = Array.from(card(titleOf(slug) as string).children).at(-1) as HTMLElement
    expect(Array.from(footer.children, (item) => item.textContent)).toEqual(
      uptime === null ? [category, endpoints] : [category, endpoints, uptime],
    )
    if (tone !== null) expect((footer.children[2] as HTMLElement).className).toBe(tone)
    const access = within(card(titleOf(slug) as string)).getByText(badge)
    expect(access.classList.contains(badge === 'BYOK' ? 'badge-plain' : 'badge-included')).toBe(true)
  })

  it('reads an absent uptime and endpoint count as unknown and 0', async () => {
    await renderLoaded([{ slug: 'bare', title: 'Bare', description: 'd', category: 'C' } as RawEntry])
    const footer = Array.from(card('Bare').children).at(-1) as HTMLElement
    expect(Array.from(footer.children, (item) => item.textContent)).toEqual(['C', '0 endpoints'])
  })

  it('opens the API of the chosen card with its slug as given', async () => {
    const { onOpen } = await renderLoaded([
      ...catalogue,
      { slug: 'legacy feeds/v1', title: 'Legacy Feeds', description: 'd', category: 'News' },
    ])
    fireEvent.click(screen.getByText('Legacy Feeds'))
    fireEvent.click(screen.getByText('Addresses to coordinates'))
    expect(onOpen.mock.calls).toEqual([['legacy feeds/v1'], ['geo']])
  })
})

describe('order and search keys', () => {
  it.each([
    ['catalogue', ['storm', 'geo', 'fx', 'air', 'chat', 'stocks', 'route', 'tts', 'iban']],
    // Case and numbers as a reader sorts them.
    ['name', ['air', 'chat', 'fx', 'geo', 'iban', 'route', 'tts', 'stocks', 'storm']],
    // Working first by falling uptime (unknown last), then degraded, then down; ties in catalogue order.
    ['health', ['route', 'iban', 'air', 'tts', 'storm', 'fx', 'chat', 'stocks', 'geo']],
    ['endpoints', ['stocks', 'fx', 'geo', 'air', 'chat', 'route', 'iban', 'storm', 'tts']],
  ] as const)('sorted by %s, and the filter keeps that order', async (order, slugs) => {
    serveCatalogue()
    const onOrder = vi.fn()
    render(<MarketplaceView onOpen={() => {}} order={order} onOrder={onOrder} />)
    await screen.findByText('9 APIs · one Tarvo key reaches all of them')
    expect(shownTitles()).toEqual(slugs.map(titleOf))
    fireEvent.click(chip('Finance'))
    expect(shownTitles()).toEqual(
      slugs.map(titleOf).filter((t) => ['Currency Rates', 'Stock Quotes', 'IBAN Validator'].includes(t!)),
    )
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'name' } })
    expect(onOrder).toHaveBeenLastCalledWith('name')
  })

  it('counts the matches while the search or a chip narrows, and only then', async () => {
    await renderLoaded()
    const status = screen.getByRole('status')
    expect(status.textContent).toBe('')
    search('  WEATHER ')
    expect(status.textContent).toBe('3 of 9 match')
    search('')
    fireEvent.click(chip('Maps'))
    expect(status.textContent).toBe('2 of 9 match')
    search('nothing like it')
    expect(status.textContent).toBe('0 of 9 match')
  })

  it('Esc empties the field, then leaves it; the clear button empties it and keeps the focus', async () => {
    await renderLoaded()
    const field = searchField()
    field.focus()
    search('rates')
    expect(shownTitles()).toEqual(['Currency Rates'])
    fireEvent.keyDown(field, { key: 'Escape' })
    expect(field.value).toBe('')
    expect(shownTitles()).toHaveLength(9)
    expect(document.activeElement).toBe(field)
    fireEvent.keyDown(field, { key: 'Escape' })
    expect(document.activeElement).not.toBe(field)

    search('quotes')
    fireEvent.click(screen.getByRole('button', { name: 'Clear the search' }))
    expect(field.value).toBe('')
    expect(document.activeElement).toBe(field)
    expect(screen.queryByRole('button', { name: 'Clear the search' })).toBeNull()
  })

  it('Enter opens the first card shown, in the chosen order, and nothing when none matches', async () => {
    serveCatalogue()
    const onOpen = vi.fn()
    render(<MarketplaceView onOpen={onOpen} order="endpoints" />)
    await screen.findByText('9 APIs · one Tarvo key reaches all of them')
    search('finance')
    fireEvent.keyDown(searchField(), { key: 'Enter' })
    expect(onOpen).toHaveBeenCalledWith('stocks')
    search('nothing like it')
    fireEvent.keyDown(searchField(), { key: 'Enter' })
    expect(onOpen).toHaveBeenCalledTimes(1)
  })
})
