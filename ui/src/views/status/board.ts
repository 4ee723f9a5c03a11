// What the status board derives from the catalogue: each API's health class, the counts on the
// number cards and the list of APIs that need attention, worst first.
import type { CatalogueEntry } from '../../gateway'

export type Health = 'ok' | 'warn' | 'down'

/** Below this uptime (in percent) an API counts as degraded; exactly 95 is still fine. */
export const DEGRADED_BELOW = 95

/** The first rule that holds: "down" by its status word, "warn" by a known low uptime, else "ok". */
export function healthOf(entry: Pick<CatalogueEntry, 'uptime' | 'uptimeStatus'>): Health {
  if (entry.uptimeStatus === 'down') return 'down'
  if (entry.uptime !== null && entry.uptime < DEGRADED_BELOW) return 'warn'
  return 'ok'
}

export interface Board {
  /** The entries in catalogue order, each with its class. */
  rated: { entry: CatalogueEntry; health: Health }[]
  operational: number
  degraded: number
  down: number
  /** Entries whose provider credential the gateway supplies. */
  keyless: number
  /** Entries not "ok", by rising uptime (none counts as 0); ties keep catalogue order. */
  attention: { entry: CatalogueEntry; health: Health }[]
}

export function summarise(entries: readonly CatalogueEntry[]): Board {
  const board: Board = { rated: [], operational: 0, degraded: 0, down: 0, keyless: 0, attention: [] }
  for (const entry of entries) {
    const health = healthOf(entry)
    const item = { entry, health }
    board.rated.push(item)
    if (health === 'ok') board.operational += 1
    else {
      if (health === 'warn') board.degraded += 1
      else board.down += 1
      board.attention.push(item)
    }
    if (entry.keyIncluded) board.keyless += 1
  }
  // Array.prototype.sort is stable, so equal uptimes keep catalogue order.
  board.attention.sort((a, b) => (a.entry.uptime ?? 0) - (b.entry.uptime ?? 0))
  return board
}

/** What a tile's tooltip and an attention row say about an API's health. */
export function uptimeText(entry: CatalogueEntry, suffix = ''): string {
  return entry.uptime !== null ? `${entry.uptime}%${suffix}` : entry.uptimeStatus
}
