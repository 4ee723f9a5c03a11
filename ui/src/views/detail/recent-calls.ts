// The calls of this run, newest first, for the detail view's "Recent calls". They live in this
// module only: nothing is written anywhere, and they end with the app.
import { useEffect, useState } from 'preact/hooks'
import { releaseReply, type CallReply } from '../../gateway'

/** One call as made: what was sent, and what came back (or the message when nothing did). */
export interface RecentCall {
  id: number
  slug: string
  operationId: string
  method: string
  path: string
  /** The parameter values as typed, in the form's order. */
  values: readonly [string, string][]
  /** The reply's status, or null when no reply came. */
  status: number | null
  /** The message shown when no reply came; "" otherwise. */
  error: string
  /** When the call ended, in milliseconds since the epoch. */
  at: number
  /** The reply, to show again; null when none came or it was let go to keep within the bounds. */
  reply: CallReply | null
}

/** The most calls kept; an older one falls out, and its reply's image is freed. */
export const RECENT_CALLS_LIMIT = 20
/**
 * The most reply bytes kept across the calls: replies past it (from the oldest) are let go, and
 * their calls can still be sent again. Images may be 8 MiB each, so 20 of them would otherwise
 * hold 160 MiB.
 */
export const RECENT_REPLY_BYTES = 32 * 1024 * 1024

let calls: RecentCall[] = []
let nextId = 1
const listeners = new Set<() => void>()

const replyBytes = (reply: CallReply | null) => (reply === null ? 0 : (reply.size ?? reply.text?.length ?? 0))

/** Keeps a call as the newest, within the bounds. */
export function recordCall(call: Omit<RecentCall, 'id'>): RecentCall {
  const kept: RecentCall = { ...call, id: nextId++ }
  const next = [kept, ...calls]
  for (const dropped of next.splice(RECENT_CALLS_LIMIT)) releaseReply(dropped.reply)
  let bytes = 0
  for (const entry of next) {
    bytes += replyBytes(entry.reply)
    if (bytes > RECENT_REPLY_BYTES && entry !== kept && entry.reply !== null) {
      bytes -= replyBytes(entry.reply)
      releaseReply(entry.reply)
      entry.reply = null
    }
  }
  calls = next
  for (const listener of listeners) listener()
  return kept
}

/** The calls of this run, newest first. */
export function recentCalls(): readonly RecentCall[] {
  return calls
}

/** Forgets every call and frees their images (for tests: the app itself never clears them). */
export function clearRecentCalls(): void {
  for (const call of calls) releaseReply(call.reply)
  calls = []
  for (const listener of listeners) listener()
}

/** The recent calls of one API, newest first, kept up to date. */
export function useRecentCalls(slug: string): readonly RecentCall[] {
  const [all, setAll] = useState(calls)
  useEffect(() => {
    const update = () => setAll(calls)
    listeners.add(update)
    update()
    return () => void listeners.delete(update)
  }, [])
  return all.filter((call) => call.slug === slug)
}
