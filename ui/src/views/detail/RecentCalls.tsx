import type { RecentCall } from './recent-calls'
import { methodTone } from './format'

/** A call's time of day, as the user's clock shows it: "14:03:27". */
const timeOfDay = (at: number) =>
  new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' })

/** The values sent, as "name=value" pairs; the empty ones were not sent and are left out. */
export const valuesLine = (values: readonly [string, string][]) =>
  values
    .filter(([, value]) => value !== '')
    .map(([name, value]) => `${name}=${value}`)
    .join(' · ')

interface RecentCallsProps {
  calls: readonly RecentCall[]
  /** Shows the call's reply again in its endpoint's form, with its values. */
  onShow(call: RecentCall): void
  /** Opens the call's endpoint with its values and sends it again. */
  onSend(call: RecentCall): void
}

/** The API's calls of this run, newest first: each shows its reply again or sends again. */
export function RecentCalls({ calls, onShow, onSend }: RecentCallsProps) {
  if (calls.length === 0) return null
  return (
    <section class="mt-6" aria-labelledby="recent-calls">
      <h2 id="recent-calls" class="mb-2 text-xs font-medium text-muted">
        Recent calls
      </h2>
      <ul class="card divide-y divide-grid">
        {calls.map((call) => {
          const when = timeOfDay(call.at)
          const what = `${call.method} ${call.path} at ${when}`
          const values = valuesLine(call.values)
          return (
            <li key={call.id} data-recent-call class="flex items-center gap-3 px-4 py-2 text-xs">
              <span class={`w-14 shrink-0 font-mono font-semibold ${methodTone(call.method)}`}>{call.method}</span>
              <span class="min-w-0 flex-1 truncate font-mono" title={values}>
                <span class="text-fg">{call.path}</span>
                {values !== '' && <span class="ml-2 text-muted">{values}</span>}
              </span>
              {call.status === null ? (
                <span class="shrink-0 text-danger" title={call.error}>
                  no reply
                </span>
              ) : (
                <span class={`shrink-0 font-mono ${call.status < 400 ? 'text-ok' : 'text-danger'}`}>{call.status}</span>
              )}
              <span class="shrink-0 font-mono text-muted">{when}</span>
              <button
                type="button"
                class="btn-ghost px-2! py-1! text-xs"
                aria-label={`Show the reply of ${what}`}
                title={call.reply === null ? 'No reply kept for this call' : 'Show this reply again'}
                disabled={call.reply === null}
                onClick={() => onShow(call)}
              >
                Show
              </button>
              <button
                type="button"
                class="btn-ghost px-2! py-1! text-xs"
                aria-label={`Send ${what} again`}
                title="Send again with these values"
                onClick={() => onSend(call)}
              >
                Send again
              </button>
            </li>
          )
        })}
      </ul>
    </section>
  )
}
