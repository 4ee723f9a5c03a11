// Which part of a long list is on screen. The status board's tiles and attention rows and the
// marketplace's cards run to thousands with a large catalogue; drawing only the part in or near
// view keeps a refresh or a keystroke cheap, while spacers of the exact height keep the scroll
// area as long as the whole list.
import type { RefObject } from 'preact'
import { useLayoutEffect, useState } from 'preact/hooks'

/** How far beyond the visible part of the scroll area a list is drawn, in pixels. */
export const OVERSCAN = 150

export interface Viewport {
  /** The list's width in pixels. */
  width: number
  /** The first and the last unit (of `pitch` pixels, from the list's top) in or near view. */
  first: number
  last: number
}

/**
 * Watches where the element sits in its scroll area and reports the span in view (plus OVERSCAN
 * on either side) in units of `pitch` pixels, so the list re-renders only when the span crosses a
 * unit. Undefined until the first measurement, which follows the first render before anything is
 * painted; null where nothing is laid out (a zero width), and the list then draws everything.
 */
export function useViewport(ref: RefObject<HTMLElement | null>, pitch: number): Viewport | null | undefined {
  const [viewport, setViewport] = useState<Viewport | null | undefined>(undefined)

  useLayoutEffect(() => {
    const element = ref.current
    if (element === null) return
    const scroller = scrollParent(element)
    const measure = () => {
      const box = element.getBoundingClientRect()
      const view = scroller?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight }
      const next =
        box.width > 0
          ? {
              width: box.width,
              first: Math.floor((view.top - OVERSCAN - box.top) / pitch),
              last: Math.ceil((view.bottom + OVERSCAN - box.top) / pitch),
            }
          : null
      setViewport((current) =>
        current === next ||
        (current && next && current.width === next.width && current.first === next.first && current.last === next.last)
          ? current
          : next,
      )
    }
    measure()
    const source = scroller ?? window
    source.addEventListener('scroll', measure, { passive: true })
    window.addEventListener('resize', measure)
    // The list's width changes without a window resize when the scroll area gains a scroll bar,
    // and the list moves when what stands above it grows: the scroll area's content resizes.
    const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null
    resizes?.observe(element)
    for (const content of Array.from(scroller?.children ?? [])) resizes?.observe(content)
    return () => {
      source.removeEventListener('scroll', measure)
      window.removeEventListener('resize', measure)
      resizes?.disconnect()
    }
  }, [ref, pitch])

  return viewport
}

/** The nearest ancestor that scrolls vertically, or null for the window. */
function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY
    if (overflow === 'auto' || overflow === 'scroll') return node
  }
  return null
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high)
}

/** The items of a list to draw, and how many units (lines or rows) the spacers stand for. */
export interface Drawn {
  start: number
  end: number
  unitsBefore: number
  unitsAfter: number
}

/**
 * Which of `count` items to draw, `perUnit` to a unit: those in the units in view; the first
 * `firstCount` before the list has been measured; all of them where nothing is laid out.
 */
export function drawnItems(
  viewport: Viewport | null | undefined,
  count: number,
  perUnit: number,
  firstCount: number,
): Drawn {
  if (viewport === null) return { start: 0, end: count, unitsBefore: 0, unitsAfter: 0 }
  if (viewport === undefined) return { start: 0, end: Math.min(count, firstCount), unitsBefore: 0, unitsAfter: 0 }
  const units = Math.ceil(count / perUnit)
  const first = clamp(viewport.first, 0, units)
  const last = clamp(viewport.last, first, units)
  return { start: first * perUnit, end: Math.min(count, last * perUnit), unitsBefore: first, unitsAfter: units - last }
}
