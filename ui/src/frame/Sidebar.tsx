import { LogoMark } from './LogoMark'
import type { NavTarget, ViewName } from './views'
import { Wordmark } from './Wordmark'

interface NavEntryProps {
  glyph: string
  label: string
  highlighted: boolean
  onSelect(): void
}

export function NavEntry({ glyph, label, highlighted, onSelect }: NavEntryProps) {
  const tone = highlighted ? 'bg-primary/15 text-primary' : 'text-muted hover:bg-bg-raised hover:text-fg'
  return (
    <button
      type="button"
      aria-current={highlighted ? 'page' : undefined}
      class={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm transition-colors ${tone}`}
      onClick={onSelect}
    >
      <span class="w-4 text-center text-base">{glyph}</span>
      <span>{label}</span>
    </button>
  )
}

/** The sidebar's entries; "Marketplace" stays highlighted while an API's detail is shown. */
const entries: readonly { glyph: string; label: string; shows: NavTarget; highlightedFor: ViewName[] }[] = [
  { glyph: '◇', label: 'Marketplace', shows: 'marketplace', highlightedFor: ['marketplace', 'detail'] },
  { glyph: '◈', label: 'Status', shows: 'status', highlightedFor: ['status'] },
  { glyph: '⚙', label: 'Settings', shows: 'settings', highlightedFor: ['settings'] },
]

interface SidebarProps {
  /** The view the main area shows. */
  current: ViewName
  apiKey: string
  /** "" until the host has told it. */
  version: string
  onShow(view: NavTarget): void
}

export function Sidebar({ current, apiKey, version, onShow }: SidebarProps) {
  return (
    <aside class="flex w-52 shrink-0 flex-col border-r border-grid bg-bg/40 p-3">
      <div class="mb-4 px-2 pt-1">
        <div class="flex items-center gap-2">
          <LogoMark size={22} />
          <Wordmark class="text-lg" />
        </div>
        <p class="mt-0.5 text-[11px] text-muted">one key, every API</p>
      </div>

      <nav class="flex flex-col gap-1">
        {entries.map((entry) => (
          <NavEntry
            key={entry.shows}
            glyph={entry.glyph}
            label={entry.label}
            highlighted={entry.highlightedFor.includes(current)}
            onSelect={() => onShow(entry.shows)}
          />
        ))}
      </nav>

      <div class="mt-auto flex flex-col gap-2">
        <div class="rounded-lg border border-grid bg-bg-raised/60 p-3 text-[11px] text-muted">
          {apiKey !== '' ? (
            <span class="text-ok">● Key connected</span>
          ) : (
            <button type="button" class="text-primary hover:underline" onClick={() => onShow('settings')}>
              Set your Tarvo key →
            </button>
          )}
        </div>
        {version !== '' && <p class="px-1 text-center font-mono text-[10px] text-muted/70">v{version}</p>}
      </div>
    </aside>
  )
}
