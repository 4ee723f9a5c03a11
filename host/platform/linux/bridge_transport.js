// The page's side of the bridge's transport, filled into the bridge script as a function that
// sends one message text and returns a promise of the answer's text. Calls and answers travel as
// events to and from the relay (bridge_relay.js), framed as "<call id>\n<text>".
function bridgeTransport() {
  const pending = new Map()
  let next = 0
  window.addEventListener(
    'tarvo-bridge-reply',
    (event) => {
      const detail = event.detail
      if (typeof detail !== 'string') return
      const cut = detail.indexOf('\n')
      const settle = pending.get(detail.slice(0, cut))
      if (cut < 0 || !settle) return
      pending.delete(detail.slice(0, cut))
      settle(detail.slice(cut + 1))
    },
    true,
  )
  return (text) =>
    new Promise((resolve) => {
      const id = String(++next)
      pending.set(id, resolve)
      window.dispatchEvent(new CustomEvent('tarvo-bridge-call', { detail: id + '\n' + text }))
    })
}
