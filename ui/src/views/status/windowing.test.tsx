// The board draws only the tiles and attention rows in or near view, with exact spacers for the
// rest. The page's test environment lays nothing out, so the geometry is given here: the window
// is the scroll area, and each list reports where it sits.
import { act, cleanup, fireEvent, render } from '@testing-library/preact'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { CatalogueEntry } from '../../gateway'
import { AttentionList, ROW_HEIGHT } from './AttentionList'
import { TILE_PITCH, TileField } from './TileField'
import { drawnItems, OVERSCAN } from '../use-viewport'

const WINDOW_HEIGHT = 300

/** Where each list sits, by its data attribute: its top relative to the window, and its width. */
const geometry: Record<string, { top: number; width: number }> = {}

beforeEach(() => {
  vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(WINDOW_HEIGHT)
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const place = Object.entries(geometry).find(([attribute]) => this.hasAttribute(attribute))?.[1]
    const { top, width } = place ?? { top: 0, width: 0 }
    return {
      top,
      bottom: top + 1,
      left: 0,
      right: width,
      width,
      height: 1,
      x: 0,
      y: top,
      toJSON: () => ({}),
    } as DOMRect
  })
})
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
  for (const key of Object.keys(geometry)) delete geometry[key]
})

/** Scrolls the window so that the list's top is at `top`. */
async function scrollTo(attribute: string, top: number) {
  geometry[attribute].top = top
  await act(async () => void window.dispatchEvent(new Event('scroll')))
}

function entries(count: number): { entry: CatalogueEntry; health: 'ok' }[] {
  return Array.from({ length: count }, (_, i) => ({
    entry: {
      slug: `api-${i}`,
      title: `API ${i}`,
      description: '',
      category: 'Misc',
      keyIncluded: false,
      endpointCount: 1,
      uptime: 99,
      uptimeStatus: '',
    },
    health: 'ok',
  }))
}

const padding = (element: HTMLElement) => [element.style.paddingTop, element.style.paddingBottom]
const slugs = (buttons: NodeListOf<HTMLElement>) => Array.from(buttons, (b) => b.dataset.slug)
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `api-${from + i}`)

describe('drawnItems', () => {
  it.each([
    ['nothing laid out: everything', null, 95, 10, { start: 0, end: 95, unitsBefore: 0, unitsAfter: 0 }],
    ['not measured yet: the first ones', undefined, 95, 10, { start: 0, end: 30, unitsBefore: 0, unitsAfter: 0 }],
    [
      'the units in view',
      { width: 1, first: 2, last: 5 },
      95,
      10,
      { start: 20, end: 50, unitsBefore: 2, unitsAfter: 5 },
    ],
    [
      'a view past the end: the last short unit',
      { width: 1, first: 9, last: 14 },
      95,
      10,
      { start: 90, end: 95, unitsBefore: 9, unitsAfter: 0 },
    ],
    [
      'a view above the list: nothing',
      { width: 1, first: -9, last: -2 },
      95,
      10,
      { start: 0, end: 0, unitsBefore: 0, unitsAfter: 10 },
    ],
    ['an empty list', { width: 1, first: 0, last: 4 }, 0, 10, { start: 0, end: 0, unitsBefore: 0, unitsAfter: 0 }],
  ])('%s', (_name, viewport, count, perUnit, expected) => {
    expect(drawnItems(viewport, count, perUnit, 30)).toEqual(expected)
  })
})

describe('the tile field', () => {
  // 225 px hold exactly 10 tiles a line (10 × 18 px + 9 × 5 px); 1000 tiles make 100 lines.
  const rated = entries(1000)
  const lines = 100

  it('draws the lines in view, and padding of the exact height for the others', async () => {
    geometry['data-tiles'] = { top: 0, width: 225 }
    const onClick = vi.fn()
    const { container } = render(<TileField rated={rated} empty={null} onClick={onClick} />)
    const field = container.querySelector<HTMLElement>('[data-tiles]')!
    const drawnLines = Math.ceil((WINDOW_HEIGHT + OVERSCAN) / TILE_PITCH)
    expect(slugs(field.querySelectorAll('button'))).toEqual(range(0, drawnLines * 10))
    expect(padding(field)).toEqual(['0px', `${(lines - drawnLines) * TILE_PITCH}px`])

    // 1000 px further down, the lines from 150 px above the window to 150 px below it.
    await scrollTo('data-tiles', -1000)
    const first = Math.floor((1000 - OVERSCAN) / TILE_PITCH)
    const last = Math.ceil((1000 + WINDOW_HEIGHT + OVERSCAN) / TILE_PITCH)
    expect(slugs(field.querySelectorAll('button'))).toEqual(range(first * 10, last * 10))
    expect(padding(field)).toEqual([`${first * TILE_PITCH}px`, `${(lines - last) * TILE_PITCH}px`])

    fireEvent.click(field.querySelector('[data-slug="api-500"]')!)
    expect(onClick).toHaveBeenCalledTimes(1)
  })

  it('follows a change of width', async () => {
    geometry['data-tiles'] = { top: 0, width: 225 }
    const { container } = render(<TileField rated={rated} empty={null} onClick={vi.fn()} />)
    geometry['data-tiles'].width = 455 // exactly 20 a line
    await act(async () => void window.dispatchEvent(new Event('resize')))
    const drawnLines = Math.ceil((WINDOW_HEIGHT + OVERSCAN) / TILE_PITCH)
    const field = container.querySelector<HTMLElement>('[data-tiles]')!
    expect(field.querySelectorAll('button')).toHaveLength(drawnLines * 20)
    expect(padding(field)).toEqual(['0px', `${(50 - drawnLines) * TILE_PITCH}px`])
  })
})

describe('the attention list', () => {
  const items = entries(200)

  it('draws the rows in view; the spacers stand for the others, the first row 1 px shorter', async () => {
    geometry['data-attention'] = { top: 0, width: 500 }
    const { container } = render(<AttentionList items={items} onClick={vi.fn()} />)
    const list = container.querySelector<HTMLElement>('[data-attention]')!
    const last = Math.ceil((WINDOW_HEIGHT + OVERSCAN) / ROW_HEIGHT)
    expect(slugs(list.querySelectorAll('button'))).toEqual(range(0, last))
    expect(padding(list)).toEqual(['0px', `${(200 - last) * ROW_HEIGHT}px`])
    expect(list.querySelector('button')!.className).toContain('h-10')
    expect(list.querySelectorAll('button')[1].className).toContain('h-[41px] border-t')

    await scrollTo('data-attention', -100 * ROW_HEIGHT)
    const from = Math.floor((100 * ROW_HEIGHT - OVERSCAN) / ROW_HEIGHT)
    const to = Math.ceil((100 * ROW_HEIGHT + WINDOW_HEIGHT + OVERSCAN) / ROW_HEIGHT)
    expect(slugs(list.querySelectorAll('button'))).toEqual(range(from, to))
    expect(padding(list)).toEqual([`${from * ROW_HEIGHT - 1}px`, `${(200 - to) * ROW_HEIGHT}px`])
  })

  it('draws nothing while it sits below the view, and only spacers', async () => {
    geometry['data-attention'] = { top: 5000, width: 500 }
    const { container } = render(<AttentionList items={items} onClick={vi.fn()} />)
    const list = container.querySelector<HTMLElement>('[data-attention]')!
    expect(list.querySelectorAll('button')).toHaveLength(0)
    expect(padding(list)).toEqual(['0px', `${200 * ROW_HEIGHT}px`])
  })
})
