import { useEffect, useRef, useState } from 'preact/hooks'
import { gateway } from '../../gateway'
import { useLoad } from '../../use-load'
import { LoadFailed } from '../LoadFailed'
import { EndpointRow } from './EndpointRow'
import type { TryOutStart } from './EndpointTryOut'
import { useRecentCalls, type RecentCall } from './recent-calls'
import { RecentCalls } from './RecentCalls'
import { SdkPanel } from './SdkPanel'

export interface ApiDetailViewProps {
  slug: string
  /** The user's key; "" when none is set. */
  apiKey: string
  /** Shows the marketplace. */
  onBack(): void
  /** Told the key that a call found refused (a 401 from the gateway). */
  onKeyRefused?(key: string): void
}

type Tab = 'endpoints' | 'sdk'
const TABS: readonly Tab[] = ['endpoints', 'sdk']

/**
 * One API: its header, the endpoints with their try-out forms, and the SDK panel. The tab and
 * the expanded row last as long as the view.
 */
export function ApiDetailView({ slug, apiKey, onBack, onKeyRefused }: ApiDetailViewProps) {
  // Loaded anew by "Try again".
  const { value: detail, loading, failure, retry } = useLoad(() => gateway.detail(slug), [slug])
  // The position of the expanded endpoint, so that at most one row is open even when the
  // gateway sends two endpoints with the same operationId.
  const [expanded, setExpanded] = useState<number | null>(null)
  const [tab, setTab] = useState<Tab>('endpoints')
  // A past call opened from "Recent calls": its row and how its form starts. A new key each time,
  // so that pressing again starts the form afresh.
  const [opened, setOpened] = useState<{ position: number; key: number; from: TryOutStart } | null>(null)
  const recent = useRecentCalls(slug)
  const heading = useRef<HTMLHeadingElement>(null)
  const tabs = useRef<HTMLDivElement>(null)

  // A loaded API takes the focus to its heading, so the keyboard and a screen reader carry on
  // from where the user went rather than from the top of the page.
  useEffect(() => {
    if (detail !== undefined) heading.current?.focus()
  }, [detail])

  const back = (
    <button
      type="button"
      class="btn-ghost mb-4 text-sm"
      title="Back to the marketplace (Alt+Left or Esc)"
      onClick={onBack}
    >
      ← Marketplace
    </button>
  )

  // A failed load keeps both ways on: back to the marketplace, or the same API once more.
  if (failure !== '') {
    return (
      <section class="p-6">
        {back}
        <LoadFailed message={failure} onRetry={retry} />
      </section>
    )
  }
  if (loading || detail === undefined) return <p class="p-6 text-muted">Loading…</p>

  // The tab pattern: the arrows move to the neighbouring tab (round the ends), Home and End to
  // the first and last; the tab moved to is chosen and focused.
  const moveBetweenTabs = (event: KeyboardEvent) => {
    const at = TABS.indexOf(tab)
    const next =
      event.key === 'ArrowRight'
        ? (at + 1) % TABS.length
        : event.key === 'ArrowLeft'
          ? (at + TABS.length - 1) % TABS.length
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? TABS.length - 1
              : null
    if (next === null || event.altKey || event.ctrlKey || event.metaKey) return
    event.preventDefault()
    setTab(TABS[next])
    tabs.current?.querySelector<HTMLElement>(`#tab-${TABS[next]}`)?.focus()
  }

  const down = detail.uptimeStatus === 'down'
  // A past call opens its endpoint (found by its operationId), with its values and its reply or
  // a new send.
  const reopen = (call: RecentCall, send: boolean) => {
    const position = detail.endpoints.findIndex((endpoint) => endpoint.operationId === call.operationId)
    if (position < 0) return
    setExpanded(position)
    setOpened((before) => ({
      position,
      key: (before?.key ?? 0) + 1,
      from: { values: new Map(call.values), reply: send ? null : call.reply, send },
    }))
  }
  return (
    <section class="animate-fadeup p-6">
      {back}

      <div class="flex items-start justify-between gap-4">
        <div class="min-w-0">
          {/* A long unbroken word wraps anywhere rather than push the badge out of view. */}
          <h1 ref={heading} tabIndex={-1} class="font-display text-2xl tracking-tight wrap-anywhere outline-none">
            {detail.title}
          </h1>
          <p class="mt-1 max-w-2xl text-sm wrap-anywhere text-muted">{detail.description}</p>
        </div>
        {detail.keyIncluded ? (
          <span class="badge badge-included shrink-0">key included</span>
        ) : (
          <span class="badge badge-plain shrink-0">bring your own key</span>
        )}
      </div>

      {/* A paragraph so that assistive technology reads the line (see StatCard). */}
      <p class="mt-2 flex flex-wrap items-center gap-3 text-xs text-muted">
        <span class="rounded-sm bg-bg-raised px-1.5 py-0.5 wrap-anywhere">{detail.category}</span>
        <span class="min-w-0 font-mono wrap-anywhere">{detail.baseUrl}</span>
        {detail.uptime !== null && <span class={down ? 'text-danger' : 'text-ok'}>{`${detail.uptime}% uptime`}</span>}
      </p>

      <div role="tablist" ref={tabs} class="my-5 flex gap-1 border-b border-grid" onKeyDown={moveBetweenTabs}>
        {TABS.map((name) => (
          <button
            key={name}
            id={`tab-${name}`}
            type="button"
            role="tab"
            aria-selected={tab === name}
            aria-controls="tab-panel"
            tabIndex={tab === name ? 0 : -1}
            class={`-mb-px border-b-2 px-3 py-2 text-sm capitalize transition-colors ${
              tab === name ? 'border-primary text-fg' : 'border-transparent text-muted hover:text-fg'
            }`}
            onClick={() => setTab(name)}
          >
            {name}
          </button>
        ))}
      </div>

      <div id="tab-panel" role="tabpanel" aria-labelledby={`tab-${tab}`}>
        {tab === 'endpoints' ? (
          <div class="flex flex-col gap-2">
            {detail.endpoints.map((endpoint, position) => (
              <EndpointRow
                key={position}
                slug={slug}
                endpoint={endpoint}
                apiKey={apiKey}
                onKeyRefused={onKeyRefused}
                expanded={expanded === position}
                start={opened?.position === position ? opened : undefined}
                onToggle={() => {
                  setOpened(null)
                  setExpanded((open) => (open === position ? null : position))
                }}
              />
            ))}
            <RecentCalls calls={recent} onShow={(call) => reopen(call, false)} onSend={(call) => reopen(call, true)} />
          </div>
        ) : (
          <SdkPanel slug={slug} />
        )}
      </div>
    </section>
  )
}
