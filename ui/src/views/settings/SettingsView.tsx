import { useRef, useState } from 'preact/hooks'
import { webOrigin } from '../../config'
import { failureMessage } from '../../failure'
import type { KeyVerdict } from '../../gateway'
import { addToClaude, deleteKey, openExternal, setKey } from '../../host'
import { useFlash } from '../use-flash'

/** How long "Saved ✓" shows after a successful save. */
export const SAVED_CONFIRMATION_MS = 1400

/** Every live key starts with this; the field's placeholder shows it. */
const LIVE_KEY_PREFIX = 'tvk_live_'

const dashboardAddress = `${webOrigin}/dashboard`
/** The web origin without its scheme, as the footer shows it (a non-default port stays). */
const webHost = new URL(webOrigin).host

export interface SettingsViewProps {
  apiKey: string
  /** What the gateway said of the frame's key when it was last handed over. */
  keyVerdict?: KeyVerdict
  /** Hands the frame the trimmed saved key, or "" after clearing. */
  onKeyChange(key: string): void
}

/**
 * Enter, save and clear the user's key (kept by the host in the system keyring), open the web
 * dashboard to get one, and register the MCP server with Claude Desktop.
 */
export function SettingsView({ apiKey, onKeyChange, keyVerdict = 'unknown' }: SettingsViewProps) {
  // Filled from the frame's key once; later changes of the frame's key do not reach it.
  const [field, setField] = useState(apiKey)
  const [saved, flashSaved] = useFlash(SAVED_CONFIRMATION_MS)
  // The registration's answer, or its error (shown in danger rather than in the success colour).
  const [message, setMessage] = useState({ text: '', failed: false })
  // Why the last "Save key" or "Clear" failed; "" until one does.
  const [keyError, setKeyError] = useState('')

  // Answers of earlier presses must not overwrite what a later press shows.
  const keyPresses = useRef(0)
  const registrations = useRef(0)

  const save = () => {
    const press = ++keyPresses.current
    setKeyError('')
    const key = field.trim()
    setKey(key).then(
      () => {
        onKeyChange(key)
        // Each press runs its own timer: the first one to end brings the label back.
        flashSaved()
      },
      (reason: unknown) => {
        if (press === keyPresses.current) setKeyError(failureMessage(reason))
      },
    )
  }

  const clear = () => {
    const press = ++keyPresses.current
    setKeyError('')
    deleteKey().then(
      () => {
        setField('')
        onKeyChange('')
      },
      (reason: unknown) => {
        if (press === keyPresses.current) setKeyError(failureMessage(reason))
      },
    )
  }

  const openDashboard = () => {
    openExternal(dashboardAddress).catch(() => {})
  }

  const register = () => {
    const press = ++registrations.current
    setMessage({ text: '', failed: false })
    const typed = field.trim()
    addToClaude(typed !== '' ? typed : apiKey).then(
      (answer) => {
        if (press === registrations.current) setMessage({ text: answer, failed: false })
      },
      (reason: unknown) => {
        if (press === registrations.current) setMessage({ text: failureMessage(reason), failed: true })
      },
    )
  }

  return (
    <section class="mx-auto max-w-2xl animate-fadeup p-6">
      <h1 class="mb-1 font-display text-2xl tracking-tight">Settings</h1>
      <p class="mb-6 text-sm text-muted">Your key is stored in the OS keychain, never in a plain file.</p>

      <div class="card flex flex-col gap-3 p-5">
        <label for="settings-key" class="text-sm font-medium">
          Tarvo key
        </label>
        <input
          id="settings-key"
          type="password"
          class="field font-mono"
          placeholder={`${LIVE_KEY_PREFIX}…`}
          autocomplete="off"
          spellcheck={false}
          value={field}
          onInput={(event) => setField(event.currentTarget.value)}
        />
        <div class="flex gap-2">
          <button type="button" class="btn-primary" onClick={save}>
            {saved ? 'Saved ✓' : 'Save key'}
          </button>
          {apiKey !== '' && (
            <button type="button" class="btn-ghost" onClick={clear}>
              Clear
            </button>
          )}
          <button type="button" class="btn-ghost text-primary hover:text-primary" onClick={openDashboard}>
            Get a key →
          </button>
        </div>
        {apiKey !== '' && keyVerdict !== 'unknown' && (
          <p aria-live="polite" class={`text-xs ${keyVerdict === 'refused' ? 'text-danger' : 'text-ok'}`}>
            {keyVerdict === 'refused' ? 'The gateway refused this key' : 'The gateway accepts this key'}
          </p>
        )}
        {keyError !== '' && (
          <p role="alert" class="text-xs text-danger">
            {keyError}
          </p>
        )}
      </div>

      <div class="card mt-4 flex flex-col gap-3 p-5">
        <h2 class="text-sm font-medium">AI assistants (MCP)</h2>
        <p class="text-sm text-muted">
          Add the TarvoLink MCP server to Claude Desktop so your AI can browse and call every API - using this key,
          never exposing it.
        </p>
        <button type="button" class="btn-ghost self-start border border-grid" onClick={register}>
          Add to Claude Desktop
        </button>
        {message.text !== '' && (
          <p role="status" class={message.failed ? 'text-xs text-danger' : 'text-xs text-ok'}>
            {message.text}
          </p>
        )}
      </div>

      <footer class="mt-6 text-center text-[11px] text-muted">TarvoLink Desktop · {webHost}</footer>
    </section>
  )
}
