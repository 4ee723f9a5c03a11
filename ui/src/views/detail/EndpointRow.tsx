import { useRef } from 'preact/hooks'
import type { Endpoint } from '../../gateway'
import { EndpointTryOut, type TryOutStart } from './EndpointTryOut'
import { methodTone } from './format'

interface EndpointRowProps {
  slug: string
  endpoint: Endpoint
  apiKey: string
  onKeyRefused?(key: string): void
  expanded: boolean
  onToggle(): void
  /** A past call the form opens with, and a key that starts the form afresh for each one. */
  start?: { key: number; from: TryOutStart }
}

/** One endpoint: a header that expands or collapses the row, and the try-out form when expanded. */
export function EndpointRow({ slug, endpoint, apiKey, onKeyRefused, expanded, onToggle, start }: EndpointRowProps) {
  const header = useRef<HTMLButtonElement>(null)
  const card = useRef<HTMLDivElement>(null)

  // Keys anywhere in an expanded row: Esc collapses it (the focus goes to its header, not to the
  // page), Ctrl+Enter sends its request.
  const onKeyDown = (event: KeyboardEvent) => {
    if (!expanded || event.altKey || event.metaKey || event.shiftKey) return
    if (event.key === 'Escape' && !event.ctrlKey) {
      event.preventDefault()
      event.stopPropagation()
      onToggle()
      header.current?.focus()
    } else if (event.key === 'Enter' && event.ctrlKey) {
      event.preventDefault()
      card.current?.querySelector<HTMLButtonElement>('button[data-send]')?.click()
    }
  }

  return (
    <div ref={card} class="card overflow-hidden" onKeyDown={onKeyDown}>
      <button
        ref={header}
        type="button"
        title={expanded ? 'Esc collapses' : undefined}
        aria-expanded={expanded}
        class="flex w-full items-center gap-3 rounded-[inherit] px-4 py-3 text-left transition-colors hover:bg-bg-raised focus-visible:-outline-offset-2"
        onClick={onToggle}
      >
        <span class={`w-14 shrink-0 font-mono text-xs font-semibold ${methodTone(endpoint.method)}`}>
          {endpoint.method}
        </span>
        {/* Cut to fit; the tooltip holds the whole text. */}
        <span class="min-w-0 flex-1 truncate font-mono text-sm text-fg" title={endpoint.path}>
          {endpoint.path}
        </span>
        <span class="hidden max-w-[45%] truncate text-xs text-muted sm:block" title={endpoint.summary}>
          {endpoint.summary}
        </span>
      </button>
      {expanded && (
        <div class="px-4 pb-4">
          <EndpointTryOut
            key={start?.key ?? 0}
            slug={slug}
            endpoint={endpoint}
            apiKey={apiKey}
            start={start?.from}
            onKeyRefused={onKeyRefused}
          />
        </div>
      )}
    </div>
  )
}
