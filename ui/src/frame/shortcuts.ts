// The page's keyboard shortcuts: which key does what, apart from the components that act on them.
import type { ViewName } from './views'

export type ShortcutAction = 'search' | 'marketplace' | 'status' | 'settings' | 'back' | 'close'

/** The shortcuts as the sidebar's list shows them, in that order. */
export const SHORTCUTS: readonly { keys: string; does: string }[] = [
  { keys: 'Ctrl+K, /', does: 'Search the marketplace' },
  { keys: 'Ctrl+1, 2, 3', does: 'Marketplace, Status, Settings' },
  { keys: 'Alt+Left, Esc', does: 'Back to the marketplace' },
  { keys: 'Ctrl+Enter', does: "Send the endpoint's request" },
  { keys: 'Enter', does: 'Send, in a parameter field' },
  { keys: 'Esc', does: 'Cancel the running call, else collapse the endpoint' },
  { keys: 'Ctrl+Q, Ctrl+W', does: 'Close the window' },
]

/** Whether the element takes typed text, so that plain keys ("/", Esc) belong to it. */
export function takesText(element: Element | null): boolean {
  if (element === null) return false
  if (element instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'image', 'file', 'range', 'color'].includes(element.type)
  }
  return (
    element instanceof HTMLTextAreaElement ||
    element instanceof HTMLSelectElement ||
    (element instanceof HTMLElement && element.isContentEditable)
  )
}

/**
 * The frame's action for a key press, or null when the key is none of its shortcuts. `view` is
 * the shown view; `target` is where the key was pressed. Zoom keys are none of them: the page
 * keeps one scale.
 */
export function shortcutFor(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>,
  view: ViewName,
  target: Element | null,
): ShortcutAction | null {
  const { key, ctrlKey, altKey, shiftKey, metaKey } = event
  if (metaKey) return null
  if (ctrlKey && !altKey && !shiftKey) {
    switch (key.toLowerCase()) {
      case 'k':
        return 'search'
      case '1':
        return 'marketplace'
      case '2':
        return 'status'
      case '3':
        return 'settings'
      case 'q':
      case 'w':
        return 'close'
    }
    return null
  }
  if (altKey && !ctrlKey && !shiftKey && key === 'ArrowLeft') return view === 'detail' ? 'back' : null
  if (ctrlKey || altKey || takesText(target)) return null
  if (key === '/') return 'search'
  if (key === 'Escape' && !shiftKey && view === 'detail') return 'back'
  return null
}
