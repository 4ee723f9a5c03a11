import { useEffect, useRef, useState } from 'preact/hooks'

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
  const [copied, setCopied] = useState(false)
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>())

  useEffect(() => {
    const pending = timers.current
    return () => {
      for (const timer of pending) clearTimeout(timer)
      pending.clear()
    }
  }, [])

  const press = (event: MouseEvent) => {
    try {
      navigator.clipboard?.writeText(typeof text === 'string' ? text : text(event))?.catch(() => {})
    } catch {
      // An engine without a usable clipboard: nothing is reported.
    }
    setCopied(true)
    const timer = setTimeout(() => {
      timers.current.delete(timer)
      setCopied(false)
    }, COPIED_MS)
    timers.current.add(timer)
  }

  return (
    <button type="button" class={`btn-ghost text-xs ${extra}`} title={title} onClick={press}>
      {copied ? 'Copied' : label}
    </button>
  )
}
