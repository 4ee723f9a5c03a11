import { useMemo, useRef } from 'preact/hooks'
import type { CatalogueEntry } from '../../gateway'
import { uptimeText, type Health } from './board'
import { drawnItems, useViewport } from '../use-viewport'

/** One row: 10 px of padding above and below a 20 px line, and the 1 px divider above it. */
export const ROW_HEIGHT = 41
/** Rows drawn before the list has been measured: about a window's height. */
const FIRST_ROWS = 30

const valueColour: Record<Health, string> = { down: 'text-danger', warn: 'text-warn', ok: '' }

interface AttentionListProps {
  items: readonly { entry: CatalogueEntry; health: Health }[]
  onClick(event: MouseEvent): void
}

/**
 * The attention rows, worst first. Only the rows in or near view are drawn; spacers stand in for
 * the others. Every row is ROW_HEIGHT tall, the first 1 px less (it has no divider), so the
 * spacers are exact.
 */
export function AttentionList({ items, onClick }: AttentionListProps) {
  const list = useRef<HTMLDivElement>(null)
  const viewport = useViewport(list, ROW_HEIGHT)
  const count = items.length
  const { start, end, unitsBefore, unitsAfter } = drawnItems(viewport, count, 1, FIRST_ROWS)

  const rows = useMemo(
    () =>
      items.slice(start, end).map(({ entry, health }, offset) => {
        const index = start + offset
        return (
          <button
            key={index}
            type="button"
            data-slug={entry.slug}
            data-health={health}
            class={`flex w-full items-center gap-3 py-2.5 text-left ${index > 0 ? 'h-[41px] border-t border-grid' : 'h-10'}`}
          >
            <span class="min-w-0 flex-1 truncate text-sm text-fg">{entry.title}</span>
            <span class="font-mono text-xs text-muted">{entry.category}</span>
            <span class={`w-16 shrink-0 text-right font-mono text-xs ${valueColour[health]}`}>{uptimeText(entry)}</span>
          </button>
        )
      }),
    [items, start, end],
  )

  return (
    <div
      ref={list}
      data-attention
      data-count={count}
      style={{
        paddingTop: `${unitsBefore === 0 ? 0 : unitsBefore * ROW_HEIGHT - 1}px`,
        paddingBottom: `${unitsAfter * ROW_HEIGHT}px`,
      }}
      onClick={onClick}
    >
      {rows}
    </div>
  )
}
