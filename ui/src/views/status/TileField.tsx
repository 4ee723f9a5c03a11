import { useMemo, useRef } from 'preact/hooks'
import type { CatalogueEntry } from '../../gateway'
import { uptimeText, type Health } from './board'
import { drawnItems, useViewport } from '../use-viewport'

/** An 18 px tile and the 5 px gap after it, across and down. */
export const TILE_PITCH = 23
const GAP = 5
/** Tiles drawn before the field has been measured: about a window's worth. */
const FIRST_TILES = 800

// Whole class names, so that the stylesheet build finds them in this file.
const tileClass: Record<Health, string> = {
  down: 'tile bg-danger',
  warn: 'tile bg-warn',
  ok: 'tile bg-ok/80',
}

interface TileFieldProps {
  rated: readonly { entry: CatalogueEntry; health: Health }[]
  /** Shown instead of the tiles when there are none. */
  empty: string | null
  onClick(event: MouseEvent): void
}

/**
 * One tile per API in catalogue order, in a wrapping row. The tiles all have one size, so the
 * number per line follows from the width, and only the lines in or near view are drawn; padding
 * above and below stands in for the others.
 */
export function TileField({ rated, empty, onClick }: TileFieldProps) {
  const field = useRef<HTMLDivElement>(null)
  const viewport = useViewport(field, TILE_PITCH)
  const count = rated.length
  const perLine = viewport ? Math.max(1, Math.floor((viewport.width + GAP) / TILE_PITCH)) : 1
  const { start, end, unitsBefore, unitsAfter } = drawnItems(viewport, count, perLine, FIRST_TILES)

  const tiles = useMemo(
    () =>
      rated
        .slice(start, end)
        .map(({ entry, health }, offset) => (
          <button
            key={start + offset}
            type="button"
            data-slug={entry.slug}
            title={`${entry.title} · ${uptimeText(entry, ' uptime')}`}
            class={tileClass[health]}
          />
        )),
    [rated, start, end],
  )

  return (
    <div
      ref={field}
      data-tiles
      data-count={count}
      style={{ paddingTop: `${unitsBefore * TILE_PITCH}px`, paddingBottom: `${unitsAfter * TILE_PITCH}px` }}
      onClick={onClick}
    >
      <div class="flex flex-wrap gap-[5px]">
        {tiles}
        {count === 0 && empty !== null && <p class="text-sm text-muted">{empty}</p>}
      </div>
    </div>
  )
}
