// Calls from the page to the host through the injected bridge, as the page's own code makes them.

/**
 * `window.__TARVO__.invoke(command, args)` in the page. Returns { ok: value } when the call
 * resolves and { err: reason, type: typeof reason } when it rejects. `args` undefined is left out.
 */
export function invoke(session, command, args) {
  return session.executeAsync(
    (c, a, hasArgs) =>
      window.__TARVO__.invoke(c, hasArgs ? a : undefined).then(
        (ok) => ({ ok }),
        (err) => ({ err, type: typeof err }),
      ),
    command,
    args ?? null,
    args !== undefined,
  )
}

/**
 * Sends raw message texts through the bridge's transport as any script of the page could (the
 * call event the host's relay listens for), all at once, and reports for each what came back
 * within `waitMs`: { answered: false } or { answered: true, value } with the answer's text.
 */
export function postRaw(session, messages, { waitMs = 1000 } = {}) {
  return session.executeAsync(
    (list, ms) =>
      new Promise((resolve) => {
        const tag = `raw${Math.random().toString(36).slice(2)}-`
        const results = list.map(() => ({ answered: false }))
        const onReply = (event) => {
          const detail = String(event.detail)
          const cut = detail.indexOf('\n')
          const id = detail.slice(0, cut)
          if (!id.startsWith(tag)) return
          const at = Number(id.slice(tag.length))
          results[at] = results[at].answered
            ? { answered: true, twice: true }
            : { answered: true, value: detail.slice(cut + 1) }
        }
        window.addEventListener('tarvo-bridge-reply', onReply, true)
        list.forEach((m, i) =>
          window.dispatchEvent(new CustomEvent('tarvo-bridge-call', { detail: `${tag}${i}\n${m}` })),
        )
        setTimeout(() => {
          window.removeEventListener('tarvo-bridge-reply', onReply, true)
          resolve(results)
        }, ms)
      }),
    messages,
    waitMs,
  )
}

/**
 * This launch's bridge token, read off one call of the page's own bridge script as it travels
 * (the page's scripts can see it; the point of the tests that use it is what else can't).
 */
export function captureToken(session) {
  return session.executeAsync(
    () =>
      new Promise((resolve, reject) => {
        // The bridge script builds each call with the page's JSON.stringify.
        const original = JSON.stringify
        JSON.stringify = function (value, ...rest) {
          if (value && typeof value === 'object' && typeof value.token === 'string') {
            JSON.stringify = original
            resolve(value.token)
          }
          return original.call(this, value, ...rest)
        }
        window.__TARVO__.invoke('app_version', {}).catch(reject)
      }),
  )
}
