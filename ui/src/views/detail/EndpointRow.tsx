import type { Endpoint } from '../../gateway'
import { EndpointTryOut } from './EndpointTryOut'
import { methodTone } from './format'

interface EndpointRowProps {
  slug: string
  endpoint: Endpoint
  apiKey: string
  expanded: boolean
  onToggle(): void
}

/** One endpoint: a header that expands or collapses the row, and the try-out form when expanded. */
export function EndpointRow({ slug, endpoint, apiKey, expanded, onToggle }: EndpointRowProps) {
  return (
    <div class="card overflow-hidden">
      <button
        type="button"
        aria-expanded={expanded}
        class="flex w-full items-center gap-3 px-4 py-3 text-left transition-colors hover:bg-bg-raised"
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
          <EndpointTryOut slug={slug} endpoint={endpoint} apiKey={apiKey} />
        </div>
      )}
    </div>
  )
}
