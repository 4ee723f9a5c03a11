import { Fragment } from 'preact'
import { useEffect, useMemo, useRef, useState } from 'preact/hooks'
import { failureMessage } from '../../failure'
import { callEndpoint, type CallReply, type Endpoint, type EndpointParam } from '../../gateway'
import { CopyButton } from './CopyButton'
import { curlCommand, KEY_VARIABLE } from './curl'
import { byteSize, cutNote, duration, mediaType, missingParams, parseReplyJson, placeholderOf } from './format'
import { recordCall } from './recent-calls'
import { ReplyBody } from './ReplyBody'

/** The form's starting values: each parameter's example, where it has a non-empty one. */
function exampleValues(params: readonly EndpointParam[]): Map<string, string> {
  const values = new Map<string, string>()
  for (const param of params) {
    if (param.example !== null && param.example !== '') values.set(param.name, param.example)
  }
  return values
}

interface ParamFieldProps {
  param: EndpointParam
  value: string
  onInput(text: string): void
  /** Enter in the field sends the request. */
  onSubmit(): void
}

function ParamField({ param, value, onInput, onSubmit }: ParamFieldProps) {
  return (
    <label class="block">
      <span class="mb-1 block text-[11px] text-muted">
        {param.name}
        {param.required && <span class="text-primary">*</span>} <span class="not-italic opacity-50">{param.in}</span>
      </span>
      <input
        type="text"
        class="field"
        spellcheck={false}
        autocomplete="off"
        value={value}
        placeholder={placeholderOf(param)}
        title="Enter sends the request"
        onInput={(event) => onInput(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter' || event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return
          // Shift+Enter is no send.
          if (event.shiftKey) return
          event.preventDefault()
          onSubmit()
        }}
      />
    </label>
  )
}

/** The reply's status line as shown, and as announced when the reply arrives. */
const statusLine = (reply: CallReply) => `status ${reply.status} · ${mediaType(reply.contentType)}`

/** What the page measured of the reply: the time the call took and the size of the body. */
function ReplyFacts({ reply }: { reply: CallReply }) {
  if (reply.elapsedMs === undefined || reply.size === undefined) return null
  return (
    <span class="font-mono text-xs text-muted" data-reply-facts>
      {`${duration(reply.elapsedMs)} · ${byteSize(reply.size)}`}
    </span>
  )
}

/** The reply's headers that the gateway lets the page read, folded until asked for. */
function ReplyHeaders({ headers }: { headers: readonly [string, string][] }) {
  if (headers.length === 0) return null
  return (
    <details class="basis-full text-xs" data-reply-headers>
      <summary class="w-fit text-muted hover:text-fg">{`Headers (${headers.length})`}</summary>
      <dl class="selectable mt-1 grid grid-cols-[auto_1fr] gap-x-3 font-mono">
        {headers.map(([name, value], position) => (
          <Fragment key={position}>
            <dt class="text-muted">{name}</dt>
            <dd class="wrap-anywhere text-fg/90">{value}</dd>
          </Fragment>
        ))}
      </dl>
    </details>
  )
}

/**
 * The reply as shown. A cut text is shown as read, never parsed: its end is missing. Formatting
 * runs once per reply, not on every keystroke in the form above it.
 */
function ReplyBlock({ reply }: { reply: CallReply }) {
  const tone = reply.status < 400 ? 'text-ok' : 'text-danger'
  const json = useMemo(
    () => (reply.text === undefined || reply.cut !== undefined ? undefined : parseReplyJson(reply.text)),
    [reply],
  )
  const body = useMemo(
    () => (reply.text === undefined ? null : json === undefined ? reply.text : JSON.stringify(json.value, null, 2)),
    [reply, json],
  )
  const note = cutNote(reply)
  return (
    <div>
      <div class="mb-1 flex flex-wrap items-center gap-x-3 gap-y-1">
        {/* A paragraph so that assistive technology reads the status line (see StatCard). */}
        <p>
          <span class={`font-mono text-xs ${tone}`}>{statusLine(reply)}</span>
        </p>
        <ReplyFacts reply={reply} />
        {/* An image is not copied as text: its reply has no copy button. */}
        {body !== null && <CopyButton text={body} class="ml-auto" />}
        <ReplyHeaders headers={reply.headers ?? []} />
      </div>
      {note !== null && (
        <p class="mb-1 text-xs text-warn" data-reply-cut>
          {note}
        </p>
      )}
      {body === null ? (
        reply.imageUrl !== undefined && (
          <img src={reply.imageUrl} alt="Reply image" class="max-w-full rounded-lg border border-grid" />
        )
      ) : (
        <ReplyBody text={body} json={json} />
      )}
    </div>
  )
}

/** How a form opened from "Recent calls" starts: that call's values, and its reply or a new send. */
export interface TryOutStart {
  values: ReadonlyMap<string, string>
  reply: CallReply | null
  send: boolean
}

interface EndpointTryOutProps {
  slug: string
  endpoint: Endpoint
  apiKey: string
  /** A past call to show again or send again; without it the form starts from the examples. */
  start?: TryOutStart
  /** Told the key when the gateway answers a call with 401: it does not take that key. */
  onKeyRefused?(key: string): void
}

/**
 * The form of an expanded endpoint row: one field per parameter, "Send request" and the reply.
 * It lives only while its row is expanded on the endpoints tab; leaving discards what was typed
 * and the reply, and a reply that arrives after that is dropped.
 */
export function EndpointTryOut({ slug, endpoint, apiKey, start, onKeyRefused }: EndpointTryOutProps) {
  const [values, setValues] = useState(() => (start ? new Map(start.values) : exampleValues(endpoint.params)))
  const [reply, setReply] = useState<CallReply | null>(start?.reply ?? null)
  const [sending, setSending] = useState(false)
  const [error, setError] = useState('')
  // What the polite live region last announced: the status line of the newest reply.
  const [announced, setAnnounced] = useState('')
  const alive = useRef(true)
  // The running call's cancel switch; null when none runs.
  const inFlight = useRef<AbortController | null>(null)
  const sendButton = useRef<HTMLButtonElement>(null)

  // The send button is disabled while a call runs, and the engine then drops its focus to the
  // page's body (as it does when Cancel goes away). Once it can be pressed again the focus
  // returns to it, unless the user has gone somewhere else meanwhile.
  const wasSending = useRef(false)
  useEffect(() => {
    if (sending) {
      wasSending.current = true
      return
    }
    if (!wasSending.current) return
    wasSending.current = false
    const focused = document.activeElement
    if (focused === null || focused === document.body || focused === sendButton.current) sendButton.current?.focus()
  }, [sending])

  // While a call runs, Esc cancels it, wherever the focus is, and the form stays; the next Esc
  // does what it always does (collapses the row, or goes back).
  useEffect(() => {
    if (!sending) return
    const onKeyDown = (event: KeyboardEvent) => {
      const running = inFlight.current
      if (running === null || event.key !== 'Escape') return
      if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return
      event.preventDefault()
      event.stopPropagation()
      running.abort()
    }
    document.addEventListener('keydown', onKeyDown, true)
    return () => document.removeEventListener('keydown', onKeyDown, true)
  }, [sending])

  useEffect(() => {
    alive.current = true
    return () => {
      alive.current = false
      // Nobody is left to see the reply: the request need not run on.
      inFlight.current?.abort()
    }
  }, [])

  // Replies belong to the recent calls, which free an image's data when its call falls out.

  // A form opened to send a past call again sends it at once, and comes into sight.
  const form = useRef<HTMLDivElement>(null)
  useEffect(() => {
    if (start === undefined) return
    form.current?.scrollIntoView?.({ block: 'nearest' })
    if (start.send) void send()
  }, [])

  const type = (name: string, text: string) =>
    setValues((current) => {
      const next = new Map(current)
      next.set(name, text)
      return next
    })

  const send = async () => {
    if (inFlight.current !== null) return
    if (apiKey === '') {
      setError('Set your Tarvo key in Settings first.')
      return
    }
    const missing = missingParams(endpoint.params, values)
    if (missing.length > 0) {
      setError(`Fill in: ${missing.join(', ')}`)
      return
    }
    const cancel = new AbortController()
    inFlight.current = cancel
    setError('')
    setSending(true)
    setReply(null)
    setAnnounced('')
    const call = {
      slug,
      operationId: endpoint.operationId,
      method: endpoint.method,
      path: endpoint.path,
      values: Array.from(values),
    }
    try {
      const received = await callEndpoint(slug, endpoint.operationId, values, apiKey, cancel.signal)
      if (received.status === 401) onKeyRefused?.(apiKey)
      recordCall({ ...call, status: received.status, error: '', at: Date.now(), reply: received })
      if (alive.current) {
        setReply(received)
        setAnnounced(`Reply: ${statusLine(received)}`)
      }
    } catch (reason) {
      const message = failureMessage(reason)
      // A call the user cancelled, or whose form went away, is no call to repeat.
      if (!cancel.signal.aborted) recordCall({ ...call, status: null, error: message, at: Date.now(), reply: null })
      if (alive.current) setError(message)
    } finally {
      inFlight.current = null
      if (alive.current) setSending(false)
    }
  }

  return (
    <div ref={form} class="mt-3 flex flex-col gap-3 border-t border-grid pt-3">
      {endpoint.params.map((param, position) => (
        <ParamField
          key={`${position}:${param.name}`}
          param={param}
          value={values.get(param.name) ?? ''}
          onInput={(text) => type(param.name, text)}
          onSubmit={send}
        />
      ))}
      <div class="flex flex-wrap items-center gap-3">
        <button
          ref={sendButton}
          type="button"
          class="btn-primary"
          data-send
          title="Send request (Ctrl+Enter)"
          disabled={sending}
          onClick={send}
        >
          {sending ? 'Sending…' : 'Send request'}
        </button>
        <CopyButton
          label="Copy as cURL"
          title={`Copy as a curl command that reads the key from $${KEY_VARIABLE}; hold Shift to write the key in`}
          text={(press) => curlCommand(slug, endpoint.operationId, values, apiKey, press.shiftKey)}
        />
        {sending && (
          <button type="button" class="btn-ghost" title="Cancel (Esc)" onClick={() => inFlight.current?.abort()}>
            Cancel
          </button>
        )}
        {error !== '' && (
          <span role="alert" class="text-xs text-danger">
            {error}
          </span>
        )}
      </div>
      {reply !== null && <ReplyBlock reply={reply} />}
      <p role="status" class="sr-only">
        {announced}
      </p>
    </div>
  )
}
