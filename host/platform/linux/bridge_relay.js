// The relay of the bridge's transport, the one script in the bridge's own script world (injected
// into the top document of the application's pages only). Neither the page's scripts nor any frame
// can reach WebKit's message handler, which lives in that world: the relay passes on what the
// page's bridge script sends, framed as "<address of its document>\n<message>" with the address
// read here at that moment, and hands back only text answers. The host answers a message it drops
// with null, which the page never sees.
;(() => {
  'use strict'
  const handler = window.webkit.messageHandlers.tarvo
  window.addEventListener(
    'tarvo-bridge-call',
    (event) => {
      const detail = event.detail
      if (typeof detail !== 'string') return
      const cut = detail.indexOf('\n')
      if (cut < 0) return
      const id = detail.slice(0, cut)
      handler.postMessage(location.href + '\n' + detail.slice(cut + 1)).then(
        (answer) => {
          if (typeof answer !== 'string') return
          window.dispatchEvent(new CustomEvent('tarvo-bridge-reply', { detail: id + '\n' + answer }))
        },
        () => {},
      )
    },
    true,
  )
})()
