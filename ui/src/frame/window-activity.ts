/**
 * Marks the document root with `data-window-inactive` while nobody is looking at the window:
 * when it is hidden or minimised (page visibility) or another window has the focus. The theme
 * hides the pinging halos under that mark, so an idle window draws nothing; without it the halos
 * would repaint six times a second for as long as the window is open.
 */
export function watchWindowActivity(doc: Document = document, win: Window = window): void {
  const mark = (active: boolean) => doc.documentElement.toggleAttribute('data-window-inactive', !active)
  const visible = () => doc.visibilityState === 'visible'
  // While a blur event runs, hasFocus() may still answer for the window that is losing it.
  win.addEventListener('blur', () => mark(false))
  win.addEventListener('focus', () => mark(visible()))
  doc.addEventListener('visibilitychange', () => mark(visible() && doc.hasFocus()))
  mark(visible() && doc.hasFocus())
}
