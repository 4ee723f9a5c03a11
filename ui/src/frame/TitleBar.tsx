import { closeWindow, dragRegion, minimizeWindow, toggleMaximizeWindow } from '../host'
import { Wordmark } from './Wordmark'

// Window operations report nothing to the user when they fail.
const quietly = (operation: () => Promise<void>) => () => {
  operation().catch(() => {})
}

interface TitleBarButtonProps {
  glyph: string
  label: string
  /** The tooltip, where it says more than the label. */
  title?: string
  onPress(): void
  /** The close button: a danger background on hover. */
  danger?: boolean
}

export function TitleBarButton({ glyph, label, title, onPress, danger = false }: TitleBarButtonProps) {
  const hover = danger ? 'hover:bg-danger/80 hover:text-white' : 'hover:bg-bg-raised hover:text-fg'
  return (
    <button
      type="button"
      aria-label={label}
      title={title}
      class={`flex h-8 w-11 items-center justify-center text-muted transition-colors focus-visible:-outline-offset-2 ${hover}`}
      onClick={onPress}
    >
      {glyph}
    </button>
  )
}

/**
 * The window's own title bar. Presses on the bar's surface or its left group's move the window
 * (a double press toggles maximise); the dot, the wordmark and the buttons are not drag regions.
 */
export function TitleBar() {
  return (
    <header
      {...dragRegion}
      class="flex h-9 shrink-0 items-center justify-between border-b border-grid bg-bg/80 blur-behind"
    >
      <div {...dragRegion} class="flex h-full items-center gap-2 pl-3">
        <span class="relative flex size-2">
          <span class="halo bg-primary" />
          <span class="relative inline-flex size-2 rounded-full bg-primary" />
        </span>
        <Wordmark class="text-[13px]" />
      </div>
      <div class="flex items-center">
        <TitleBarButton glyph="—" label="Minimize" onPress={quietly(minimizeWindow)} />
        <TitleBarButton glyph="▢" label="Maximize" onPress={quietly(toggleMaximizeWindow)} />
        <TitleBarButton glyph="✕" label="Close" title="Close (Ctrl+Q)" onPress={quietly(closeWindow)} danger />
      </div>
    </header>
  )
}
