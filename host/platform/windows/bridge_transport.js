// The page's side of the bridge's transport on WebView2, filled into the bridge script as a
// function that sends one message text and returns a promise of the answer's text. Calls go out
// on the view's web-message channel as "<call id>\n<text>"; the host reads the address of the
// sending document from the message's own source, never from the page. Answers come back on the
// same channel as "<call id>\n<answer>", each to its own call; a message the host drops is never
// answered.
function bridgeTransport() {
  const webview = window.chrome.webview
  const postMessage = webview.postMessage.bind(webview)
  const pending = new Map()
  let next = 0
  webview.addEventListener('message', (event) => {
    const data = event.data
    if (typeof data !== 'string') return
    const cut = data.indexOf('\n')
    if (cut < 0) return
    const id = data.slice(0, cut)
    const settle = pending.get(id)
    if (!settle) return
    pending.delete(id)
    settle(data.slice(cut + 1))
  })
  return (text) =>
    new Promise((resolve) => {
      const id = String(++next)
      pending.set(id, resolve)
      postMessage(id + '\n' + text)
    })
}
