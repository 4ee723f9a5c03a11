import { useFlash } from '../use-flash'

/** How long the button reads "Copied" after a press. */
export const COPIED_MS = 1200

/**
 * A "Copy" button for a snippet or a reply, the only way to take them since the page's text
 * cannot be selected. A press writes the text to the system clipboard without waiting for it or
 * reporting a failure, and the label reads "Copied" until 1200 ms after that press. Every press
 * starts its own timer, so after quick presses the label returns 1200 ms after the first one.
 */
export function CopyButton({
  text,
  label = 'Copy',
  title,
  class: extra = '',
}: {
  /** The text, or how to make it from the press (a held Shift, say). */
  text: string | ((press: MouseEvent) => string)
  label?: string
  title?: string
  class?: string
}) {
  const [copied, flashCopied] = useFlash(COPIED_MS)

  const press = (event: MouseEvent) => {
    try {
      navigator.clipboard?.writeText(typeof text === 'string' ? text : text(event))?.catch(() => {})
    } catch {
      // An engine without a usable clipboard: nothing is reported.
    }
    flashCopied()
  }

  return (
    <button type="button" class={`btn-ghost text-xs ${extra}`} title={title} onClick={press}>
      {copied ? 'Copied' : label}
    </button>
  )
}
