import { Component } from 'preact'
import type { CatalogueEntry } from '../../gateway'
import { AccessBadge } from './AccessBadge'

interface ApiCardProps {
  entry: CatalogueEntry
  onOpen(slug: string): void
}

/**
 * One catalogue entry; the whole card is the button that opens the API. A card whose entry and
 * callback stay the same is not drawn again, so a keystroke costs the filter and the cards that
 * come and go, not a pass over every shown card.
 */
export class ApiCard extends Component<ApiCardProps> {
  shouldComponentUpdate(next: ApiCardProps): boolean {
    return next.entry !== this.props.entry || next.onOpen !== this.props.onOpen
  }

  render({ entry, onOpen }: ApiCardProps) {
    return (
      <button
        type="button"
        class="card group flex min-w-0 flex-col p-4 text-left hover:border-primary/40 hover:bg-bg-raised"
        onClick={() => onOpen(entry.slug)}
      >
        {/* One title line, two description lines and one footer line whatever the texts, so
            that every card has the same height and a long unbroken word cannot widen the grid. */}
        <div class="flex w-full min-w-0 items-start justify-between gap-2">
          <h2
            class="min-w-0 truncate font-display text-[15px] leading-tight tracking-tight text-fg transition-colors group-hover:text-primary"
            title={entry.title}
          >
            {entry.title}
          </h2>
          <AccessBadge keyIncluded={entry.keyIncluded} />
        </div>
        <p class="mt-1.5 line-clamp-2 h-[2lh] w-full text-[13px] leading-snug wrap-anywhere text-muted">
          {entry.description}
        </p>
        <div class="mt-3 flex w-full min-w-0 items-center gap-2 text-[11px] whitespace-nowrap text-muted">
          <span class="min-w-0 truncate rounded-sm bg-bg px-1.5 py-0.5" title={entry.category}>
            {entry.category}
          </span>
          <span>{entry.endpointCount === 1 ? '1 endpoint' : `${entry.endpointCount} endpoints`}</span>
          {entry.uptime !== null && (
            <span class={entry.uptimeStatus === 'down' ? 'text-danger' : 'text-ok'}>{`· ${entry.uptime}%`}</span>
          )}
        </div>
      </button>
    )
  }
}
