// The marketplace's two derived lists: the category chips and the entries that pass the filter.
import type { CatalogueEntry } from '../../gateway'
import { healthOf } from '../status/board'

export interface CategoryChip {
  category: string
  count: number
}

/**
 * One chip per category with its number of entries, most entries first. Categories with equal
 * counts keep the order in which they first appear in the catalogue (the sort is stable).
 */
export function categoryChips(entries: readonly CatalogueEntry[]): CategoryChip[] {
  const counts = new Map<string, number>()
  for (const entry of entries) counts.set(entry.category, (counts.get(entry.category) ?? 0) + 1)
  return Array.from(counts, ([category, count]) => ({ category, count })).sort((a, b) => b.count - a.count)
}

/** An entry with the lower-cased texts the search looks in, made once per catalogue. */
export interface Searchable {
  entry: CatalogueEntry
  /** The slug, made unique within the catalogue: it keys the entry's card across filterings. */
  key: string
  /**
   * The lower-cased title, description and category, joined by NUL: one substring search covers
   * all three, and a query (which never holds a NUL) cannot match across two of them.
   */
  text: string
}

const SEPARATOR = '\u0000'

export function searchIndex(entries: readonly CatalogueEntry[]): Searchable[] {
  const seen = new Map<string, number>()
  return entries.map((entry) => {
    const repeat = seen.get(entry.slug) ?? 0
    seen.set(entry.slug, repeat + 1)
    return {
      entry,
      key: repeat === 0 ? entry.slug : `${entry.slug}${SEPARATOR}${repeat}`,
      text: `${entry.title}${SEPARATOR}${entry.description}${SEPARATOR}${entry.category}`.toLowerCase(),
    }
  })
}

/**
 * The entries shown for a query and a chosen category, in catalogue order. The query, trimmed
 * and lower-cased, is one substring of the title, the description or the category (each field on
 * its own, never across two); the chosen category is compared exactly.
 */
export function filterEntries(index: readonly Searchable[], query: string, chosen: string | null): Searchable[] {
  return filterTrimmed(index, normalise(query), chosen)
}

function normalise(query: string): string {
  return query.trim().toLowerCase()
}

function filterTrimmed(index: readonly Searchable[], q: string, chosen: string | null): Searchable[] {
  const shown: Searchable[] = []
  // A NUL in the query would match across the joined fields: such a query matches nothing.
  if (q.includes(SEPARATOR)) return shown
  for (const item of index) {
    if (chosen !== null && item.entry.category !== chosen) continue
    if (q !== '' && !item.text.includes(q)) continue
    shown.push(item)
  }
  return shown
}

/** How many earlier results a filter keeps to start from. */
const REMEMBERED = 32

/**
 * A filter over one catalogue that remembers its latest results. Typing mostly adds to the query
 * or takes back what was just added: an entry that holds the longer query holds every part of it,
 * so a query that contains an earlier one is looked for among that one's results only, and a
 * query seen a moment ago is answered from memory. The results are those of `filterEntries`.
 */
export function createFilter(index: readonly Searchable[]): (query: string, chosen: string | null) => Searchable[] {
  const remembered = new Map<string, { q: string; chosen: string | null; shown: Searchable[] }>()
  return (query, chosen) => {
    const q = normalise(query)
    const key = `${chosen ?? ''}${SEPARATOR}${chosen === null ? 'all' : 'one'}${SEPARATOR}${q}`
    const known = remembered.get(key)
    if (known) {
      // Now the most recent.
      remembered.delete(key)
      remembered.set(key, known)
      return known.shown
    }
    let from: readonly Searchable[] = index
    for (const earlier of remembered.values()) {
      if (earlier.chosen === chosen && q.includes(earlier.q) && earlier.shown.length < from.length) from = earlier.shown
    }
    const shown = filterTrimmed(from, q, chosen)
    remembered.set(key, { q, chosen, shown })
    if (remembered.size > REMEMBERED) remembered.delete(remembered.keys().next().value as string)
    return shown
  }
}

/** The orders the marketplace offers; "catalogue" keeps the gateway's own. */
export type SortOrder = 'catalogue' | 'name' | 'health' | 'endpoints'

export const SORT_ORDERS: readonly { order: SortOrder; label: string }[] = [
  { order: 'catalogue', label: 'Catalogue order' },
  { order: 'name', label: 'Name' },
  { order: 'health', label: 'Health' },
  { order: 'endpoints', label: 'Endpoints' },
]

const HEALTH_RANK = { ok: 0, warn: 1, down: 2 } as const
const byName = readerCollator({ sensitivity: 'base', numeric: true })

/**
 * The reader's collation. Under the "C" locale the engine's default compares code points, which
 * puts "EU" before "Elevation"; names are then ordered as in English.
 */
function readerCollator(options: Intl.CollatorOptions): Intl.Collator {
  const own = new Intl.Collator(undefined, options)
  return own.resolvedOptions().locale.includes('-u-va-posix') ? new Intl.Collator('en', options) : own
}

/**
 * The shown entries in the chosen order, as a new list (the filter's results are shared with its
 * memory and stay untouched). Names compare as a reader would (case and accents aside, numbers by
 * value); health puts the working APIs first, then the degraded, then the down, each by falling
 * uptime with an unknown uptime last; endpoints puts the largest first. The sort is stable, so
 * ties keep catalogue order.
 */
export function sortEntries(items: readonly Searchable[], order: SortOrder): readonly Searchable[] {
  if (order === 'catalogue') return items
  const sorted = items.slice()
  if (order === 'name') sorted.sort((a, b) => byName.compare(a.entry.title, b.entry.title))
  else if (order === 'endpoints') sorted.sort((a, b) => b.entry.endpointCount - a.entry.endpointCount)
  else {
    const rank = (item: Searchable) => HEALTH_RANK[healthOf(item.entry)]
    const uptime = (item: Searchable) => item.entry.uptime ?? -1
    sorted.sort((a, b) => rank(a) - rank(b) || uptime(b) - uptime(a))
  }
  return sorted
}
