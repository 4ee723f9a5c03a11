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
        class="card group flex flex-col p-4 text-left hover:border-primary/40 hover:bg-bg-raised"
        onClick={() => onOpen(entry.slug)}
      >
        <div class="flex w-full items-start justify-between gap-2">
          <h2 class="font-display text-[15px] leading-tight tracking-tight text-fg transition-colors group-hover:text-primary">
            {entry.title}
          </h2>
          <AccessBadge keyIncluded={entry.keyIncluded} />
        </div>
        <p class="mt-1.5 line-clamp-2 text-[13px] leading-snug text-muted">{entry.description}</p>
        <div class="mt-3 flex items-center gap-2 text-[11px] text-muted">
          <span class="rounded-sm bg-bg px-1.5 py-0.5">{entry.category}</span>
          <span>{entry.endpointCount} endpoints</span>
          {entry.uptime !== null && (
            <span class={entry.uptimeStatus === 'down' ? 'text-danger' : 'text-ok'}>{`· ${entry.uptime}%`}</span>
          )}
        </div>
      </button>
    )
  }
}
