// With a large catalogue the marketplace draws only the rows of cards in or near view, with
// padding of the exact height for the others. The page's test environment lays nothing out, so
// the geometry is given here: the window is the scroll area, the grid sits at a given top, every
// card is CARD_HEIGHT tall and the grid has two columns 12 px apart.
import { act, fireEvent, render, screen } from '@testing-library/preact'
import { http, HttpResponse } from 'msw'
import { mockGateway } from '../../testing/gateway-mock'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { gatewayBaseUrl } from '../../config'
import { OVERSCAN } from '../use-viewport'
import { DRAW_ALL_UP_TO } from './CardGrid'
import { MarketplaceView } from './MarketplaceView'

const WINDOW_HEIGHT = 300
const CARD_HEIGHT = 120
const PITCH = CARD_HEIGHT + 12

const server = mockGateway()

/** The grid's top relative to the window. */
let gridTop = 0

beforeEach(() => {
  gridTop = 0
  vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(WINDOW_HEIGHT)
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const [top, height, width] = this.classList.contains('grid')
      ? [gridTop, 1, 900]
      : this.classList.contains('card')
        ? [0, CARD_HEIGHT, 444]
        : [0, 0, 0]
    return {
      top,
      bottom: top + height,
      left: 0,
      right: width,
      width,
      height,
      x: 0,
      y: top,
      toJSON: () => ({}),
    } as DOMRect
  })
  const computed = window.getComputedStyle.bind(window)
  vi.spyOn(window, 'getComputedStyle').mockImplementation((element, pseudo) => {
    const style = computed(element, pseudo)
    if (!element.classList.contains('grid')) return style
    const grid: Record<string, string> = { gridTemplateColumns: '444px 444px', rowGap: '12px' }
    return new Proxy(style, {
      get: (target, name) => (typeof name === 'string' && name in grid ? grid[name] : Reflect.get(target, name)),
    })
  })
})

function serveCatalogue(count: number) {
  const data = Array.from({ length: count }, (_, i) => ({
    slug: `api-${i}`,
    title: `API ${i}`,
    description: i % 2 === 0 ? 'even' : 'odd',
    category: 'Misc',
    endpointCount: 2,
  }))
  server.use(http.get(`${gatewayBaseUrl}/v1/apis`, () => HttpResponse.json({ data })))
}

/** Shows the marketplace over a catalogue of `count` entries, measured and drawn. */
async function showCatalogue(count: number) {
  serveCatalogue(count)
  render(<MarketplaceView onOpen={() => {}} />)
  await screen.findByText(`${count} APIs · one Tarvo key reaches all of them`)
  await act(async () => {})
}

const grid = () => document.querySelector('.grid') as HTMLElement
const drawn = () => Array.from(grid().querySelectorAll('h2'), (title) => title.textContent)
const titles = (from: number, to: number, step = 1) =>
  Array.from({ length: Math.ceil((to - from) / step) }, (_, i) => `API ${from + i * step}`)
const padding = () => [grid().style.paddingTop, grid().style.paddingBottom]

async function scrollTo(top: number) {
  gridTop = top
  await act(async () => void window.dispatchEvent(new Event('scroll')))
}

describe('the card grid with a large catalogue', () => {
  it('draws the rows in view and OVERSCAN px around them, and padding for every other row', async () => {
    await showCatalogue(1000)
    const rowsDown = Math.ceil((WINDOW_HEIGHT + OVERSCAN) / PITCH)
    expect(drawn()).toEqual(titles(0, 2 * rowsDown))
    expect(padding()).toEqual(['0px', `${(500 - rowsDown) * PITCH}px`])

    // 100 rows down: the rows from OVERSCAN px above the window to OVERSCAN px below it.
    await scrollTo(-100 * PITCH)
    const first = Math.floor((100 * PITCH - OVERSCAN) / PITCH)
    const last = Math.ceil((100 * PITCH + WINDOW_HEIGHT + OVERSCAN) / PITCH)
    expect(drawn()).toEqual(titles(2 * first, 2 * last))
    expect(padding()).toEqual([`${first * PITCH}px`, `${(500 - last) * PITCH}px`])

    // A keystroke keeps the scroll position and draws the same rows of the narrowed list.
    fireEvent.input(screen.getByPlaceholderText('Search weather, currency, youtube…'), { target: { value: 'odd' } })
    await act(async () => {})
    expect(drawn()).toEqual(titles(1 + 2 * 2 * first, 1 + 2 * 2 * last, 2))
    expect(padding()).toEqual([`${first * PITCH}px`, `${(250 - last) * PITCH}px`])
  })

  it('draws the rows around the focused card, so that Tab and Shift+Tab find the next one', async () => {
    await showCatalogue(1000)
    const rowsDown = Math.ceil((WINDOW_HEIGHT + OVERSCAN) / PITCH)
    const cards = () => Array.from(grid().children) as HTMLElement[]
    const last = cards().at(-1) as HTMLElement
    await act(async () => void fireEvent.focusIn(last))
    expect(drawn()).toEqual(titles(0, 2 * (rowsDown + 1)))
    expect(padding()).toEqual(['0px', `${(500 - rowsDown - 1) * PITCH}px`])
    // Focus leaving the grid gives the row back.
    await act(async () => void fireEvent.focusOut(cards().at(-3) as HTMLElement, { relatedTarget: document.body }))
    expect(drawn()).toEqual(titles(0, 2 * rowsDown))
  })

  it(`draws every card up to ${DRAW_ALL_UP_TO} shown`, async () => {
    await showCatalogue(DRAW_ALL_UP_TO)
    expect(drawn()).toHaveLength(DRAW_ALL_UP_TO)
    expect(padding()).toEqual(['0px', '0px'])
  })
})
