// Calls from the page to the host through the injected bridge, as the page's own code makes them.

/**
 * `window.__TARVO__.invoke(command, args)` in the page. Returns { ok: value } when the call
 * resolves and { err: reason, type: typeof reason } when it rejects. `args` undefined is left out.
 */
export function invoke(session, command, args) {
  return session.executeAsync(
    (c, a, hasArgs) => window.__TARVO__.invoke(c, hasArgs ? a : undefined)
      .then((ok) => ({ ok }), (err) => ({ err, type: typeof err })),
    command, args ?? null, args !== undefined,
  );
}

/**
 * Posts raw messages to the bridge's transport, `window.webkit.messageHandlers.tarvo`, all at
 * once, and reports for each what came back within `waitMs`: { answered: false } or
 * { answered: true, value } (or { answered: true, error } for a rejection).
 */
export function postRaw(session, messages, { waitMs = 1000 } = {}) {
  return session.executeAsync((list, ms) => Promise.all(list.map((m) => {
    const timer = new Promise((resolve) => setTimeout(() => resolve({ answered: false }), ms));
    const answer = window.webkit.messageHandlers.tarvo.postMessage(m)
      .then((value) => ({ answered: true, value }), (error) => ({ answered: true, error: String(error) }));
    return Promise.race([answer, timer]);
  })), messages, waitMs);
}
