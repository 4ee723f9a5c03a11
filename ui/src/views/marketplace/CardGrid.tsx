import { useLayoutEffect, useRef, useState } from 'preact/hooks'
import { drawnItems, useViewport, type Drawn } from '../use-viewport'
import { ApiCard } from './ApiCard'
import type { Searchable } from './catalogue'

/** Up to this many shown cards are all drawn: fewer cost less than keeping track of the view. */
export const DRAW_ALL_UP_TO = 240
/** Cards drawn before the grid has been measured: more than a window holds. */
const FIRST_CARDS = 48
/** A row's height and the gap below it before the first card has been measured, in pixels. */
const PITCH_GUESS = 140

interface CardGridProps {
  items: readonly Searchable[]
  onOpen(slug: string): void
}

/**
 * The catalogue's cards, 1, 2 or 3 to a row by the window's width. Every card has the same
 * height (one title line, two description lines, one footer line), so with many cards only the
 * rows in or near view are drawn and padding of the exact height stands in for the others: the
 * scroll area keeps its length, the drawn rows their columns and gaps, and a card keeps its
 * element (and its focus) while it stays in the drawn part.
 */
export function CardGrid({ items, onOpen }: CardGridProps) {
  const grid = useRef<HTMLDivElement>(null)
  const [layout, setLayout] = useState({ pitch: PITCH_GUESS, columns: 1 })
  const viewport = useViewport(grid, layout.pitch)
  // The card that has the keyboard focus, by key.
  const [focused, setFocused] = useState<string | null>(null)
  const windowed = items.length > DRAW_ALL_UP_TO
  let drawn = windowed
    ? drawnItems(viewport, items.length, layout.columns, FIRST_CARDS)
    : { start: 0, end: items.length, unitsBefore: 0, unitsAfter: 0 }
  if (windowed && viewport && focused !== null) {
    drawn = withNeighbours(drawn, items.length, layout.columns, rowOf(items, focused, layout.columns))
  }
  const { start, end, unitsBefore, unitsAfter } = drawn

  // The columns follow the window's width, and so may the cards' height: measure both whenever
  // the grid's width changes, from the drawn cards.
  const width = viewport?.width
  useLayoutEffect(() => {
    const element = grid.current
    const card = element?.firstElementChild
    if (!windowed || !element || !card) return
    const height = card.getBoundingClientRect().height
    if (height <= 0) return
    const style = getComputedStyle(element)
    const pitch = height + (parseFloat(style.rowGap) || 0)
    const columns = Math.max(1, style.gridTemplateColumns.split(' ').filter(Boolean).length)
    setLayout((current) => (current.pitch === pitch && current.columns === columns ? current : { pitch, columns }))
  }, [width, windowed])

  return (
    <div
      ref={grid}
      class="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3"
      data-count={items.length}
      style={{ paddingTop: `${unitsBefore * layout.pitch}px`, paddingBottom: `${unitsAfter * layout.pitch}px` }}
      onFocusIn={(event) => {
        const position = Array.prototype.indexOf.call(grid.current?.children ?? [], event.target)
        setFocused(position < 0 ? null : (items[start + position]?.key ?? null))
      }}
      onFocusOut={(event) => {
        if (!grid.current?.contains(event.relatedTarget as Node | null)) setFocused(null)
      }}
    >
      {items.slice(start, end).map((item) => (
        <ApiCard key={item.key} entry={item.entry} onOpen={onOpen} />
      ))}
    </div>
  )
}

/** The row of the card with this key, or -1 when it is not shown. */
function rowOf(items: readonly Searchable[], key: string, columns: number): number {
  const index = items.findIndex((item) => item.key === key)
  return index < 0 ? -1 : Math.floor(index / columns)
}

/** How far from the drawn rows a focused row may be and still be drawn with them. */
const FOCUS_REACH = 16

/**
 * The drawn rows, grown to hold the rows before and after the focused card's: Tab and Shift+Tab
 * then always find the next card in the document, even before the scroll that moving the focus
 * brings has been seen. A focused row far from the view (scrolled away from) changes nothing.
 */
function withNeighbours(drawn: Drawn, count: number, columns: number, row: number): Drawn {
  const rows = Math.ceil(count / columns)
  const first = drawn.unitsBefore
  const last = rows - drawn.unitsAfter
  if (row < 0 || row < first - FOCUS_REACH || row > last + FOCUS_REACH) return drawn
  const from = Math.max(0, Math.min(first, row - 1))
  const to = Math.min(rows, Math.max(last, row + 2))
  return { start: from * columns, end: Math.min(count, to * columns), unitsBefore: from, unitsAfter: rows - to }
}
