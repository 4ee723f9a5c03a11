import { useEffect, useMemo, useRef, useState } from 'preact/hooks'
import { SEARCH_FIELD_ID } from '../../frame/shortcuts'
import type { MarketplaceViewProps } from '../../frame/views'
import { failureMessage, gateway, type CatalogueEntry } from '../../gateway'
import { CardGrid } from './CardGrid'
import { categoryChips, createFilter, searchIndex } from './catalogue'

function chipTone(chosen: boolean): string {
  return chosen ? 'badge-chosen' : 'badge-plain hover:text-fg'
}

/**
 * The whole catalogue as a grid of cards, narrowed in the page by a free-text search and one
 * category chip. The catalogue is loaded once per creation of the view, and again when the user
 * asks after a failure ("Try again", or "Marketplace" in the sidebar).
 */
export function MarketplaceView({ onOpen, reselected = 0 }: MarketplaceViewProps) {
  const [entries, setEntries] = useState<CatalogueEntry[]>([])
  const [query, setQuery] = useState('')
  const [chosen, setChosen] = useState<string | null>(null)
  const [loading, setLoading] = useState(true)
  const [error, setError] = useState('')
  const [attempt, setAttempt] = useState(0)

  const tryAgain = () => {
    setError('')
    setLoading(true)
    setAttempt((n) => n + 1)
  }

  // Choosing the shown view again is a way out of a failure only; otherwise the view stays put.
  const lastReselected = useRef(reselected)
  useEffect(() => {
    if (reselected === lastReselected.current) return
    lastReselected.current = reselected
    if (error !== '') tryAgain()
  }, [reselected, error])

  useEffect(() => {
    // A result that arrives after the view is gone is dropped.
    let alive = true
    gateway.list().then(
      (list) => {
        if (!alive) return
        setEntries(list)
        setLoading(false)
      },
      (reason: unknown) => {
        if (!alive) return
        setError(failureMessage(reason))
        setLoading(false)
      },
    )
    return () => {
      alive = false
    }
  }, [attempt])

  // The chips depend on the catalogue alone; typing costs one pass of the filter.
  const chips = useMemo(() => categoryChips(entries), [entries])
  const index = useMemo(() => searchIndex(entries), [entries])
  const filter = useMemo(() => createFilter(index), [index])
  const shown = useMemo(() => filter(query, chosen), [filter, query, chosen])

  return (
    <section class="animate-fadeup p-6">
      <h1 class="mb-1 font-display text-2xl tracking-tight">Marketplace</h1>
      {/* A failed load has no count to tell: 0 would read as an empty marketplace. */}
      <p class="mb-5 text-sm text-muted">
        {error === ''
          ? `${entries.length} APIs · one Tarvo key reaches all of them`
          : 'The marketplace could not be loaded.'}
      </p>

      <input
        id={SEARCH_FIELD_ID}
        type="text"
        aria-label="Search the marketplace"
        title="Search (Ctrl+K or /)"
        class="field mb-4 max-w-lg"
        placeholder="Search weather, currency, youtube…"
        spellcheck={false}
        autocomplete="off"
        value={query}
        onInput={(event) => setQuery(event.currentTarget.value)}
      />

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
      {error !== '' && (
        <div class="flex flex-wrap items-center gap-3">
          <p role="alert" class="text-danger">
            {error}
          </p>
          <button type="button" class="btn-ghost" onClick={tryAgain}>
            Try again
          </button>
        </div>
      )}

      <CardGrid items={shown} onOpen={onOpen} />

      {!loading && error === '' && shown.length === 0 && <p class="py-16 text-center text-muted">No APIs match.</p>}
    </section>
  )
}
