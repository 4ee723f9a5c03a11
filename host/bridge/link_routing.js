// Injected by the host: a click on a link that asks for a new window (target "_blank") and points
// to a web, mail or telephone address opens it outside the application, through open_external,
// instead of in the browser view. Every other click is left alone.
;(() => {
  'use strict'
  const ROUTED_PREFIXES = ['http://', 'https://', 'mailto:', 'tel:']

  function onClick(event) {
    const start = event.target instanceof Element ? event.target : event.target && event.target.parentElement
    // The nearest link at or above the target; an enclosing outer link is never considered.
    const link = start ? start.closest('a') : null
    if (!link) return
    const href = link.href
    // An SVG link's href and target are not strings: it is left to the browser view.
    if (typeof href !== 'string' || href === '') return
    if (!ROUTED_PREFIXES.some((prefix) => href.startsWith(prefix))) return
    if (link.target !== '_blank') return
    event.preventDefault()
    // The answer is of no interest: a refusal or failure shows nothing.
    try {
      window.__TARVO__.invoke('open_external', { path: href }).catch(() => {})
    } catch (e) {
      // no bridge in this document
    }
  }

  function install() {
    if (document.body) document.body.addEventListener('click', onClick)
  }

  if (document.readyState === 'complete' || document.readyState === 'interactive') {
    install()
  } else {
    document.addEventListener('DOMContentLoaded', install, true)
  }
})()
