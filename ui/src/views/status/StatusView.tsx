import type { ComponentChildren } from 'preact'
import { useCallback, useEffect, useMemo, useState } from 'preact/hooks'
import { checkHealth, fetchKeyInfo, gateway, type CatalogueEntry, type KeyInfo } from '../../gateway'
import { Activity, CircleCheck, CircleX, RefreshCw, TriangleAlert, Zap } from '../../icons'
import { useLoad } from '../../use-load'
import { AttentionList } from './AttentionList'
import { summarise, type Board } from './board'
import { TileField } from './TileField'

/** How often the board refreshes itself while it is shown. */
export const REFRESH_PERIOD_MS = 45_000

export interface StatusViewProps {
  apiKey: string
  /** Shows the detail view for a tile's or an attention row's API. */
  onOpen(slug: string): void
}

/** Whether the board knows the catalogue: not before the first reply, not after a failed one. */
type CatalogueState = 'checking' | 'loaded' | 'failed'

/** What one refresh found. */
interface Reading {
  /** Null when the catalogue could not be loaded. */
  entries: CatalogueEntry[] | null
  health: boolean
  /** When the refresh completed. */
  updatedAt: Date
}

/**
 * The catalogue and the health probe, asked at the same time. A catalogue that cannot be loaded
 * leaves the board without entries and without a verdict on them; the probe answers false on
 * failure by itself, and is held to that here as well.
 */
async function readBoard(): Promise<Reading> {
  const [entries, health] = await Promise.all([gateway.list().catch(() => null), checkHealth().catch(() => false)])
  return { entries, health, updatedAt: new Date() }
}

const NO_ENTRIES: CatalogueEntry[] = []

/**
 * The live health board: verdict pill, number cards, one tile per API and the APIs that need
 * attention. It refreshes once when created, then every 45 s and on demand; a key change
 * refreshes at once and starts a fresh period. Every refresh supersedes the one before, so the
 * timer and a key change can overlap a slow refresh: the board shows the one started last.
 */
export function StatusView({ apiKey, onOpen }: StatusViewProps) {
  const [keyInfo, setKeyInfo] = useState<KeyInfo | null>(null)
  const reading = useLoad(
    async (current) => {
      const found = await readBoard()
      // The spinner stops with this answer; the key's usage follows a moment later, and belongs
      // to this refresh only. Without a key the last usage stays, which is none from the start.
      if (apiKey !== '' && current()) {
        void fetchKeyInfo(apiKey)
          .catch(() => null)
          .then((info) => {
            if (current()) setKeyInfo(info)
          })
      }
      return found
    },
    [apiKey],
  )
  const { loading, retry: refresh } = reading

  useEffect(() => {
    const timer = setInterval(refresh, REFRESH_PERIOD_MS)
    return () => clearInterval(timer)
  }, [apiKey, refresh])

  const entries = reading.value?.entries ?? NO_ENTRIES
  const health = reading.value?.health ?? null
  const updatedAt = reading.value?.updatedAt ?? null
  const catalogue: CatalogueState =
    reading.value === undefined ? 'checking' : reading.value.entries === null ? 'failed' : 'loaded'
  const board = useMemo(() => summarise(entries), [entries])
  const verdict = pillFor(health, catalogue, board)
  // Counts are only told from a catalogue that arrived: a failed one is not an empty one.
  const known = catalogue === 'loaded'
  const count = (n: number) => (known ? n : '—')

  // A click anywhere in the tiles or the attention rows names its API by data-slug, so the
  // buttons need no handler of their own.
  const openFromList = useCallback(
    (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-slug]') : null
      if (target?.dataset.slug !== undefined) onOpen(target.dataset.slug)
    },
    [onOpen],
  )

  return (
    <section class="animate-fadeup p-6">
      <div class="mb-6 flex flex-wrap items-center justify-between gap-3">
        <div>
          <h1 class="font-display text-2xl tracking-tight">Status</h1>
          <p class="text-sm text-muted">
            {'Live health across every API '}
            {updatedAt !== null && `· updated ${updatedAt.toLocaleTimeString()}`}
          </p>
        </div>
        <div class="flex items-center gap-2">
          <span
            data-verdict
            class={`inline-flex items-center gap-2 rounded-full border px-3 py-1.5 text-sm ${verdict.pill}`}
          >
            <span class="relative flex size-2">
              <span class={`halo ${verdict.dot}`} />
              <span class={`relative inline-flex size-2 rounded-full ${verdict.dot}`} />
            </span>
            {verdict.text}
          </span>
          <button type="button" class="btn-ghost" title="Refresh" disabled={loading} onClick={refresh}>
            <RefreshCw class={loading ? 'animate-spin' : undefined} />
          </button>
        </div>
      </div>

      <div class="mb-6 grid grid-cols-2 gap-3 lg:grid-cols-4">
        <StatCard
          icon={<Activity />}
          label="APIs live"
          value={count(entries.length)}
          sub={known ? `${board.keyless} keyless` : undefined}
          tone="fg"
        />
        <StatCard icon={<CircleCheck />} label="Operational" value={count(board.operational)} tone="ok" />
        <StatCard
          icon={<TriangleAlert />}
          label="Degraded"
          value={count(board.degraded)}
          tone={board.degraded > 0 ? 'warn' : 'fg'}
        />
        {keyInfo !== null ? (
          <StatCard
            icon={<Zap />}
            label="Your API calls"
            value={keyInfo.usage.toLocaleString()}
            sub={`${keyInfo.plan} plan`}
            tone="primary"
          />
        ) : (
          <StatCard icon={<CircleX />} label="Down" value={count(board.down)} tone={board.down > 0 ? 'danger' : 'fg'} />
        )}
      </div>

      <div class="card mb-6 p-5">
        <div class="mb-3 flex items-center justify-between">
          <h2 class="text-sm font-medium text-muted">Every API at a glance</h2>
          <div class="flex items-center gap-3 text-[11px] text-muted">
            <LegendItem colour="bg-ok" word="operational" />
            <LegendItem colour="bg-warn" word="degraded" />
            <LegendItem colour="bg-danger" word="down" />
          </div>
        </div>
        {/* A refresh under way may yet reach the gateway. */}
        <TileField
          rated={board.rated}
          empty={catalogue === 'failed' && loading ? null : emptyField[catalogue]}
          onClick={openFromList}
        />
      </div>

      <div class="card p-5">
        <h2 class="mb-3 text-sm font-medium text-muted">Needs attention</h2>
        {known && board.attention.length === 0 && (
          <p class="flex items-center gap-2 py-6 text-sm text-ok">
            <CircleCheck />
            Everything is healthy right now.
          </p>
        )}
        {!known && <p class="py-6 text-sm text-muted">{unknownAttention[catalogue]}</p>}
        {/* Present, though empty, from the start: it knows where it sits before rows arrive. */}
        <AttentionList items={board.attention} onClick={openFromList} />
      </div>
    </section>
  )
}

/** What the tile field says when it has no tiles. */
const emptyField: Record<CatalogueState, string | null> = {
  checking: null,
  loaded: 'The catalogue lists no APIs.',
  failed: 'Could not reach the gateway.',
}

/** What the attention card says while it cannot tell which APIs need attention. */
const unknownAttention: Record<Exclude<CatalogueState, 'loaded'>, string> = {
  checking: 'Checking every API…',
  failed: 'Unknown until the catalogue loads. Refresh to try again.',
}

interface Verdict {
  text: string
  pill: string
  dot: string
}

const verdicts = {
  checking: { text: 'Checking…', pill: 'border-danger/30 bg-danger/5 text-danger', dot: 'bg-danger' },
  clear: { text: 'All systems operational', pill: 'border-ok/30 bg-ok/5 text-ok', dot: 'bg-ok' },
  partial: { text: 'Partial degradation', pill: 'border-warn/30 bg-warn/5 text-warn', dot: 'bg-warn' },
  unreachable: { text: 'Gateway unreachable', pill: 'border-danger/30 bg-danger/5 text-danger', dot: 'bg-danger' },
  unknown: { text: 'Status unknown', pill: 'border-danger/30 bg-danger/5 text-danger', dot: 'bg-danger' },
} satisfies Record<string, Verdict>

/**
 * The first row that holds: not yet checked; probe failed; no catalogue to judge by; every API
 * fine; some API down or degraded. "All clear" is only ever said of a catalogue that arrived.
 */
function pillFor(health: boolean | null, catalogue: CatalogueState, board: Board): Verdict {
  if (health === null) return verdicts.checking
  if (!health) return verdicts.unreachable
  if (catalogue !== 'loaded') return verdicts.unknown
  if (board.down === 0 && board.degraded === 0) return verdicts.clear
  return verdicts.partial
}

type Tone = 'fg' | 'ok' | 'warn' | 'danger' | 'primary'

const toneColour: Record<Tone, string> = {
  fg: 'text-fg',
  ok: 'text-ok',
  warn: 'text-warn',
  danger: 'text-danger',
  primary: 'text-primary',
}

interface StatCardProps {
  icon: ComponentChildren
  label: string
  value: number | string
  sub?: string
  tone: Tone
}

export function StatCard({ icon, label, value, sub, tone }: StatCardProps) {
  return (
    <div data-stat={label} class="card p-4">
      {/* A paragraph, not a bare flex box: the engine's accessibility tree drops the text of a
          generic flex container's items, and the label would never be read out. */}
      <p class="flex items-center gap-2 text-muted">
        {icon}
        <span class="text-xs">{label}</span>
      </p>
      <div class={`mt-1.5 font-display text-3xl tracking-tight ${toneColour[tone]}`}>{value}</div>
      {sub !== undefined && <div class="text-[11px] text-muted">{sub}</div>}
    </div>
  )
}

function LegendItem({ colour, word }: { colour: string; word: string }) {
  return (
    <span class="flex items-center gap-1">
      <span class={`size-2.5 rounded-xs ${colour}`} />
      {word}
    </span>
  )
}
