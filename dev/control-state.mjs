// The fault rules and the request log that the demo servers share behind their /_control/
// routes. Each server records requests in its own shape.

// The log keeps the newest entries only, so that a long run cannot grow it without bound.
const MAX_LOG = 200

/** The members of a fault rule that both demo servers take; each adds its own. */
export const SHARED_RULE_MEMBERS = Object.freeze([
  'path',
  'prefix',
  'status',
  'body',
  'contentType',
  'location',
  'times',
  'delayMs',
  'hang',
  'drop',
])

export class ControlState {
  #rules = []
  #log = []

  get rules() {
    return this.#rules.map((r) => ({ ...r }))
  }

  /** Adds a rule; one for the same path or prefix replaces the earlier one. */
  add(rule) {
    this.#rules = this.#rules.filter((r) => r.path !== rule.path || r.prefix !== rule.prefix)
    this.#rules.push({ ...rule })
  }

  /** Removes a rule that has done its work. */
  remove(rule) {
    this.#rules = this.#rules.filter((r) => r !== rule)
  }

  reset() {
    this.#rules = []
  }

  /** The rule for this path (no query): an exact path first, else the longest prefix. */
  match(pathname) {
    const exact = this.#rules.find((r) => r.path === pathname)
    if (exact) return exact
    let best = null
    for (const r of this.#rules) {
      if (r.prefix !== undefined && pathname.startsWith(r.prefix) && (!best || r.prefix.length > best.prefix.length))
        best = r
    }
    return best
  }

  /**
   * The rule for this path, as `match` finds it, counted down: a rule with `times` holds for that
   * many requests, then goes away.
   */
  take(pathname) {
    const rule = this.match(pathname)
    if (rule && rule.times !== undefined && --rule.times === 0) this.remove(rule)
    return rule
  }

  /** Records one request as the server describes it, stamped with the time. */
  record(entry) {
    this.#log.push({ at: new Date().toISOString(), ...entry })
    if (this.#log.length > MAX_LOG) this.#log.splice(0, this.#log.length - MAX_LOG)
  }

  get requests() {
    return this.#log.map((e) => ({ ...e }))
  }

  clearRequests() {
    this.#log = []
  }
}
