// Injected by the host into the top document of the application window, for the application's
// origin only, before the page's own scripts. It alone holds this launch's bridge token. The shell
// fills in its transport: a function that sends one message text and returns a promise of the
// answer's text, which never settles for a message the host drops.
;(() => {
  'use strict'
  const TOKEN = __TARVO_BRIDGE_TOKEN__
  const META = Object.freeze({ windowLabel: __TARVO_WINDOW_LABEL__, viewLabel: __TARVO_VIEW_LABEL__ })
  const post = __TARVO_TRANSPORT__

  // Channels: the host pushes numbered messages; they reach the listener strictly in index
  // order, and the listener is dropped after the end marker.
  const channels = new Map()
  let nextChannelId = 1

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {}
      channels.set(this.id, { channel: this, next: 0, held: new Map() })
    }
    toJSON() {
      return '__CHANNEL__:' + this.id
    }
  }

  function deliver(id, index, message, end) {
    const entry = channels.get(id)
    if (!entry || !Number.isInteger(index) || index < entry.next) return
    entry.held.set(index, { message, end: end === true })
    while (entry.held.has(entry.next)) {
      const item = entry.held.get(entry.next)
      entry.held.delete(entry.next)
      entry.next += 1
      if (item.end) {
        channels.delete(id)
        return
      }
      try {
        entry.channel.onmessage(item.message)
      } catch (e) {
        console.error(e)
      }
    }
  }

  function invoke(command, args) {
    let payload
    try {
      // The arguments travel as JSON text of their own, so that a call the host cannot decode
      // still gets its answer. A name with a lone surrogate cannot travel as it is.
      const name = String(command)
      const argsText = JSON.stringify(args === undefined ? {} : args)
      payload = JSON.stringify({
        cmd: name.isWellFormed() ? name : name.toWellFormed(),
        token: TOKEN,
        ...(argsText === undefined ? {} : { args: argsText }),
      })
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e))
    }
    return post(payload).then((text) => {
      const answer = JSON.parse(text)
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok
      throw answer.err
    })
  }

  Object.defineProperty(window, '__TARVO__', {
    value: Object.freeze({ invoke, Channel, deliver, metadata: META }),
    enumerable: false,
    configurable: false,
    writable: false,
  })
})()
