// The marketplace's two derived lists: the category chips and the entries that pass the filter.
import type { CatalogueEntry } from '../../gateway'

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
  title: string
  description: string
  category: string
}

export function searchIndex(entries: readonly CatalogueEntry[]): Searchable[] {
  const seen = new Map<string, number>()
  return entries.map((entry) => {
    const repeat = seen.get(entry.slug) ?? 0
    seen.set(entry.slug, repeat + 1)
    return {
      entry,
      key: repeat === 0 ? entry.slug : `${entry.slug}\u0000${repeat}`,
      title: entry.title.toLowerCase(),
      description: entry.description.toLowerCase(),
      category: entry.category.toLowerCase(),
    }
  })
}

/**
 * The entries shown for a query and a chosen category, in catalogue order. The query, trimmed
 * and lower-cased, is one substring of the title, the description or the category (each field on
 * its own, never across two); the chosen category is compared exactly.
 */
export function filterEntries(index: readonly Searchable[], query: string, chosen: string | null): Searchable[] {
  const q = query.trim().toLowerCase()
  const shown: Searchable[] = []
  for (const item of index) {
    if (chosen !== null && item.entry.category !== chosen) continue
    if (q !== '' && !item.title.includes(q) && !item.description.includes(q) && !item.category.includes(q)) continue
    shown.push(item)
  }
  return shown
}
