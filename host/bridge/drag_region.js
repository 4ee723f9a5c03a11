// Injected by the host: a primary-button press directly on an element marked
// data-tarvo-drag-region moves the window; a double press toggles maximise.
;(() => {
  'use strict'
  const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'])
  const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'])

  function clickable(el) {
    for (let node = el; node instanceof Element; node = node.parentElement) {
      if (CLICKABLE_TAGS.has(node.tagName.toUpperCase())) return true
      if (node.isContentEditable) return true
      if (node.hasAttribute('tabindex') && node.tabIndex !== -1) return true
      const role = node.getAttribute('role')
      if (role && CLICKABLE_ROLES.has(role.trim().toLowerCase())) return true
    }
    return false
  }

  window.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return
      const target = event.target
      if (!(target instanceof Element) || !target.hasAttribute('data-tarvo-drag-region')) return
      if (clickable(target)) return
      event.preventDefault()
      event.stopImmediatePropagation()
      const command = event.detail === 2 ? 'window_drag_toggle_maximize' : 'window_start_dragging'
      window.__TARVO__.invoke(command, {}).catch(() => {})
    },
    true,
  )
})()
