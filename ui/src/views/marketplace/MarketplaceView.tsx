import { useEffect, useMemo, useRef, useState } from 'preact/hooks'
import { gateway, type CatalogueEntry } from '../../gateway'
import { useLoad } from '../../use-load'
import { LoadFailed } from '../LoadFailed'
import { CardGrid } from './CardGrid'
import { categoryChips, createFilter, searchIndex, SORT_ORDERS, sortEntries, type SortOrder } from './catalogue'
import { SEARCH_FIELD_ID } from './search-field'

export interface MarketplaceViewProps {
  /** Shows the detail view for the chosen card's API. */
  onOpen(slug: string): void
  /**
   * How often "Marketplace" was chosen in the sidebar while this view was already shown. The
   * view keeps its state then, but a catalogue that failed to load is asked for again.
   */
  reselected?: number
  /** The order of the cards; the frame keeps it for the run, across visits. */
  order?: SortOrder
  onOrder?(order: SortOrder): void
}

const NO_ENTRIES: CatalogueEntry[] = []

function chipTone(chosen: boolean): string {
  return chosen ? 'badge-chosen' : 'badge-plain hover:text-fg'
}

/**
 * The whole catalogue as a grid of cards, narrowed in the page by a free-text search and one
 * category chip. The catalogue is loaded once per creation of the view, and again when the user
 * asks after a failure ("Try again", or "Marketplace" in the sidebar).
 */
export function MarketplaceView({ onOpen, reselected = 0, order = 'catalogue', onOrder }: MarketplaceViewProps) {
  const { value, loading, failure, retry } = useLoad(() => gateway.list(), [])
  const entries = value ?? NO_ENTRIES
  const [query, setQuery] = useState('')
  const [chosen, setChosen] = useState<string | null>(null)

  // Choosing the shown view again is a way out of a failure only; otherwise the view stays put.
  const lastReselected = useRef(reselected)
  useEffect(() => {
    if (reselected === lastReselected.current) return
    lastReselected.current = reselected
    if (failure !== '') retry()
  }, [reselected, failure, retry])

  // The chips depend on the catalogue alone; typing costs one pass of the filter.
  const chips = useMemo(() => categoryChips(entries), [entries])
  const index = useMemo(() => searchIndex(entries), [entries])
  const filter = useMemo(() => createFilter(index), [index])
  const passed = useMemo(() => filter(query, chosen), [filter, query, chosen])
  const shown = useMemo(() => sortEntries(passed, order), [passed, order])
  const searchField = useRef<HTMLInputElement>(null)
  const narrowed = query.trim() !== '' || chosen !== null

  // Esc empties the field, and from an empty field leaves it; Enter opens the first card shown.
  function onSearchKey(event: KeyboardEvent) {
    if (event.key === 'Escape' && !event.ctrlKey && !event.altKey) {
      event.preventDefault()
      if (query !== '') setQuery('')
      else searchField.current?.blur()
    } else if (event.key === 'Enter' && !event.ctrlKey && !event.altKey && !event.isComposing) {
      const first = shown[0]
      if (first) {
        event.preventDefault()
        onOpen(first.entry.slug)
      }
    }
  }

  return (
    <section class="animate-fadeup p-6">
      <h1 class="mb-1 font-display text-2xl tracking-tight">Marketplace</h1>
      {/* A failed load has no count to tell: 0 would read as an empty marketplace. */}
      <p class="mb-5 text-sm text-muted">
        {failure === ''
          ? `${entries.length} APIs · one Tarvo key reaches all of them`
          : 'The marketplace could not be loaded.'}
      </p>

      <div class="mb-4 flex flex-wrap items-center gap-3">
        <div class="relative max-w-lg min-w-0 flex-1 basis-72">
          <input
            ref={searchField}
            id={SEARCH_FIELD_ID}
            type="text"
            aria-label="Search the marketplace"
            title="Search (Ctrl+K or /)"
            class="field pr-9"
            placeholder="Search weather, currency, youtube…"
            spellcheck={false}
            autocomplete="off"
            value={query}
            onInput={(event) => setQuery(event.currentTarget.value)}
            onKeyDown={onSearchKey}
          />
          {query !== '' && (
            <button
              type="button"
              aria-label="Clear the search"
              title="Clear the search (Esc)"
              class="absolute top-1/2 right-1.5 -translate-y-1/2 rounded px-2 py-0.5 text-muted hover:text-fg"
              onClick={() => {
                setQuery('')
                searchField.current?.focus()
              }}
            >
              ×
            </button>
          )}
        </div>
        <label class="flex items-center gap-2 text-sm text-muted">
          Sort
          <span class="relative">
            <select
              class="rounded-lg border border-grid bg-bg-raised py-1.5 pr-7 pl-2 text-sm text-fg outline-none focus:border-primary"
              value={order}
              onChange={(event) => onOrder?.(event.currentTarget.value as SortOrder)}
            >
              {SORT_ORDERS.map(({ order: value, label }) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
            <span aria-hidden="true" class="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 text-xs">
              ▾
            </span>
          </span>
        </label>
        {/* How many of the catalogue pass the search and the chip, while either narrows it. */}
        <span role="status" class="text-sm text-muted">
          {narrowed && !loading && failure === '' ? `${shown.length} of ${entries.length} match` : ''}
        </span>
      </div>

      <div class="mb-5 flex flex-wrap gap-1.5">
        <button
          type="button"
          class={`badge ${chipTone(chosen === null)}`}
          aria-pressed={chosen === null}
          onClick={() => setChosen(null)}
        >
          All
        </button>
        {chips.map(({ category, count }) => (
          <button
            key={category}
            type="button"
            class={`badge ${chipTone(chosen === category)}`}
            aria-pressed={chosen === category}
            onClick={() => setChosen((current) => (current === category ? null : category))}
          >
            {category} <span class="ml-1 opacity-50">{count}</span>
          </button>
        ))}
      </div>

      {loading && <p class="py-16 text-center text-muted">Loading the marketplace…</p>}
      {failure !== '' && <LoadFailed message={failure} onRetry={retry} />}

      <CardGrid items={shown} onOpen={onOpen} />

      {!loading && failure === '' && shown.length === 0 && <p class="py-16 text-center text-muted">No APIs match.</p>}
    </section>
  )
}
