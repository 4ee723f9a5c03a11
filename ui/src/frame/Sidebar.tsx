import { Fragment } from 'preact'
import type { KeyVerdict } from '../gateway'
import { LogoMark } from './LogoMark'
import { SHORTCUTS } from './shortcuts'
import type { NavTarget, ViewName } from './views'
import { Wordmark } from './Wordmark'

interface NavEntryProps {
  glyph: string
  label: string
  highlighted: boolean
  /** The entry's shortcut, for its tooltip. */
  shortcut?: string
  onSelect(): void
}

export function NavEntry({ glyph, label, highlighted, shortcut, onSelect }: NavEntryProps) {
  const tone = highlighted ? 'bg-primary/15 text-primary' : 'text-muted hover:bg-bg-raised hover:text-fg'
  return (
    <button
      type="button"
      aria-current={highlighted ? 'page' : undefined}
      title={shortcut === undefined ? undefined : `${label} (${shortcut})`}
      class={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm transition-colors ${tone}`}
      onClick={onSelect}
    >
      <span class="w-4 text-center text-base">{glyph}</span>
      <span>{label}</span>
    </button>
  )
}

/** The sidebar's entries; "Marketplace" stays highlighted while an API's detail is shown. */
const navEntries: readonly {
  glyph: string
  label: string
  shows: NavTarget
  highlightedFor: ViewName[]
  shortcut: string
}[] = [
  {
    glyph: '◇',
    label: 'Marketplace',
    shows: 'marketplace',
    highlightedFor: ['marketplace', 'detail'],
    shortcut: 'Ctrl+1',
  },
  { glyph: '◈', label: 'Status', shows: 'status', highlightedFor: ['status'], shortcut: 'Ctrl+2' },
  { glyph: '⚙', label: 'Settings', shows: 'settings', highlightedFor: ['settings'], shortcut: 'Ctrl+3' },
]

interface SidebarProps {
  /** The view the main area shows. */
  current: ViewName
  apiKey: string
  /** What the gateway said of the key: a refused one is not "connected", and leads to Settings. */
  keyVerdict?: KeyVerdict
  /** "" until the host has told it. */
  version: string
  onShow(view: NavTarget): void
}

export function Sidebar({ current, apiKey, keyVerdict = 'unknown', version, onShow }: SidebarProps) {
  return (
    <aside id="sidebar" class="flex w-52 shrink-0 flex-col border-r border-grid bg-bg/40 p-3">
      <div class="mb-4 px-2 pt-1">
        <div class="flex items-center gap-2">
          <LogoMark size={22} />
          <Wordmark class="text-lg" />
        </div>
        <p class="mt-0.5 text-[11px] text-muted">one key, every API</p>
      </div>

      <nav aria-label="Views" class="flex flex-col gap-1">
        {navEntries.map((navEntry) => (
          <NavEntry
            key={navEntry.shows}
            glyph={navEntry.glyph}
            label={navEntry.label}
            highlighted={navEntry.highlightedFor.includes(current)}
            shortcut={navEntry.shortcut}
            onSelect={() => onShow(navEntry.shows)}
          />
        ))}
      </nav>

      <div class="mt-auto flex flex-col gap-2">
        <details class="px-1 text-[11px] text-muted">
          <summary class="w-fit hover:text-fg">Keyboard shortcuts</summary>
          <dl class="mt-1 grid grid-cols-[auto_1fr] gap-x-2 gap-y-0.5">
            {SHORTCUTS.map(({ keys, does }) => (
              <Fragment key={keys + does}>
                <dt class="font-mono whitespace-nowrap text-fg">{keys}</dt>
                <dd>{does}</dd>
              </Fragment>
            ))}
          </dl>
        </details>
        <div class="rounded-lg border border-grid bg-bg-raised/60 p-3 text-[11px] text-muted">
          {apiKey !== '' && keyVerdict === 'refused' ? (
            <>
              <span class="text-danger">● Key refused</span>
              <p class="mt-1 text-danger">The gateway refused this key</p>
              <button type="button" class="mt-1 text-primary hover:underline" onClick={() => onShow('settings')}>
                Check it in Settings →
              </button>
            </>
          ) : apiKey !== '' ? (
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
