import { useEffect, useRef, useState } from 'preact/hooks'
import {
  callEndpoint,
  failureMessage,
  releaseReply,
  type CallReply,
  type Endpoint,
  type EndpointParam,
} from '../../gateway'
import { CopyButton } from './CopyButton'
import { formatReplyText, mediaType, missingParams, placeholderOf } from './format'

/** The form's starting values: each parameter's example, where it has a non-empty one. */
function exampleValues(params: readonly EndpointParam[]): Map<string, string> {
  const values = new Map<string, string>()
  for (const param of params) {
    if (param.example !== null && param.example !== '') values.set(param.name, param.example)
  }
  return values
}

function ParamField({ param, value, onInput }: { param: EndpointParam; value: string; onInput(text: string): void }) {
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
        onInput={(event) => onInput(event.currentTarget.value)}
      />
    </label>
  )
}

function ReplyBlock({ reply }: { reply: CallReply }) {
  const tone = reply.status < 400 ? 'text-ok' : 'text-danger'
  const shown = reply.text === undefined ? null : formatReplyText(reply.text)
  return (
    <div>
      {/* A paragraph so that assistive technology reads the status line (see StatCard). */}
      <p class="mb-1 flex items-center justify-between gap-3">
        <span class={`font-mono text-xs ${tone}`}>{`status ${reply.status} · ${mediaType(reply.contentType)}`}</span>
        {/* An image is not copied as text: its reply has no copy button. */}
        {shown !== null && <CopyButton text={shown} />}
      </p>
      {shown === null ? (
        <img src={reply.imageUrl} alt="Reply image" class="max-w-full rounded-lg border border-grid" />
      ) : (
        <pre class="max-h-80 overflow-auto rounded-lg border border-grid bg-bg p-3 font-mono text-xs text-fg/90">
          {shown}
        </pre>
      )}
    </div>
  )
}

interface EndpointTryOutProps {
  slug: string
  endpoint: Endpoint
  apiKey: string
}

/**
 * The form of an expanded endpoint row: one field per parameter, "Send request" and the reply.
 * It lives only while its row is expanded on the endpoints tab; leaving discards what was typed
 * and the reply, and a reply that arrives after that is dropped.
 */
export function EndpointTryOut({ slug, endpoint, apiKey }: EndpointTryOutProps) {
  const [values, setValues] = useState(() => exampleValues(endpoint.params))
  const [reply, setReply] = useState<CallReply | null>(null)
  const [sending, setSending] = useState(false)
  const [error, setError] = useState('')
  const alive = useRef(true)
  // The running call's cancel switch; null when none runs.
  const inFlight = useRef<AbortController | null>(null)

  useEffect(() => {
    alive.current = true
    return () => {
      alive.current = false
      // Nobody is left to see the reply: the request need not run on.
      inFlight.current?.abort()
    }
  }, [])

  // An image reply's data is freed when a newer reply (or none) replaces it, and with the form.
  useEffect(() => () => releaseReply(reply), [reply])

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
    try {
      const received = await callEndpoint(slug, endpoint.operationId, values, apiKey, cancel.signal)
      if (alive.current) setReply(received)
      else releaseReply(received)
    } catch (reason) {
      if (alive.current) setError(failureMessage(reason))
    } finally {
      inFlight.current = null
      if (alive.current) setSending(false)
    }
  }

  return (
    <div class="mt-3 flex flex-col gap-3 border-t border-grid pt-3">
      {endpoint.params.map((param, position) => (
        <ParamField
          key={`${position}:${param.name}`}
          param={param}
          value={values.get(param.name) ?? ''}
          onInput={(text) => type(param.name, text)}
        />
      ))}
      <div class="flex items-center gap-3">
        <button type="button" class="btn-primary" disabled={sending} onClick={send}>
          {sending ? 'Sending…' : 'Send request'}
        </button>
        {sending && (
          <button type="button" class="btn-ghost" onClick={() => inFlight.current?.abort()}>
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
    </div>
  )
}
