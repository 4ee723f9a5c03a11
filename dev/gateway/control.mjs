// Fault-injection rules and the request log behind /_control/.
import { ControlState as SharedControlState, SHARED_RULE_MEMBERS } from '../control-state.mjs'

const MAX_DELAY_MS = 10 * 60 * 1000
const MAX_TIMES = 1_000_000
const RULE_MEMBERS = new Set(SHARED_RULE_MEMBERS)

/**
 * Checks a rule as posted to /_control/fail. Returns { rule } or { error }.
 * A rule names exactly one of `path` (exact match) or `prefix`, and at least one effect.
 */
export function parseRule(input) {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) {
    return { error: 'rule must be a JSON object' }
  }
  const unknown = Object.keys(input).filter((k) => !RULE_MEMBERS.has(k))
  if (unknown.length) return { error: `unknown rule member(s): ${unknown.join(', ')}` }

  const hasPath = input.path !== undefined
  const hasPrefix = input.prefix !== undefined
  if (hasPath === hasPrefix) return { error: 'rule needs exactly one of "path" or "prefix"' }
  const target = hasPath ? input.path : input.prefix
  if (typeof target !== 'string' || !target.startsWith('/')) {
    return { error: `"${hasPath ? 'path' : 'prefix'}" must be a string starting with "/"` }
  }
  if (target.includes('?')) return { error: 'the query is ignored when matching; leave it out of the rule' }

  const rule = hasPath ? { path: target } : { prefix: target }
  if (input.status !== undefined) {
    if (!Number.isInteger(input.status) || input.status < 200 || input.status > 599) {
      return { error: '"status" must be an integer from 200 to 599' }
    }
    rule.status = input.status
  }
  if (input.location !== undefined) {
    if (typeof input.location !== 'string' || input.location === '' || /[\r\n]/.test(input.location)) {
      return { error: '"location" must be a non-empty single-line string' }
    }
    if (rule.status === undefined || rule.status < 300 || rule.status > 399) {
      return { error: '"location" goes with a redirect "status" from 300 to 399' }
    }
    rule.location = input.location
  }
  if (input.body !== undefined) {
    if (typeof input.body !== 'string') return { error: '"body" must be a string' }
    rule.body = input.body
  }
  if (input.contentType !== undefined) {
    if (typeof input.contentType !== 'string' || /[\r\n]/.test(input.contentType)) {
      return { error: '"contentType" must be a single-line string ("" sends no Content-Type)' }
    }
    rule.contentType = input.contentType
  }
  if (input.delayMs !== undefined) {
    if (!Number.isInteger(input.delayMs) || input.delayMs < 0 || input.delayMs > MAX_DELAY_MS) {
      return { error: `"delayMs" must be an integer from 0 to ${MAX_DELAY_MS}` }
    }
    rule.delayMs = input.delayMs
  }
  for (const flag of ['hang', 'drop']) {
    if (input[flag] !== undefined) {
      if (typeof input[flag] !== 'boolean') return { error: `"${flag}" must be true or false` }
      if (input[flag]) rule[flag] = true
    }
  }
  if (rule.hang && rule.drop) return { error: '"hang" and "drop" exclude each other' }
  if ((rule.hang || rule.drop) && (rule.status !== undefined || rule.body !== undefined)) {
    return { error: 'a rule that hangs or drops sends no status or body' }
  }
  if (rule.contentType !== undefined && rule.body === undefined && rule.status === undefined) {
    return { error: '"contentType" needs a "body" or a "status"' }
  }
  const effects = ['status', 'body', 'delayMs', 'hang', 'drop'].filter((k) => rule[k] !== undefined)
  if (effects.length === 0) return { error: 'rule has no effect: give status, body, delayMs, hang or drop' }
  if (input.times !== undefined) {
    if (!Number.isInteger(input.times) || input.times < 1 || input.times > MAX_TIMES) {
      return { error: `"times" must be an integer from 1 to ${MAX_TIMES}` }
    }
    rule.times = input.times
  }
  return { rule }
}

export class ControlState extends SharedControlState {
  /** The streamed replies (the large and the endless one) still being sent. */
  openStreams = 0
  /** The streamed replies that ended because the client went away before their end. */
  abandonedStreams = 0

  /** Records one request. The key's value is never kept, only whether it was sent. */
  record(req) {
    const h = req.headers
    super.record({
      method: req.method,
      url: req.url,
      origin: h.origin ?? null,
      keyPresent: h['x-tarvo-key'] !== undefined,
      client: h['x-tarvo-client'] ?? null,
      accept: h.accept ?? null,
      requestHeaders: h['access-control-request-headers'] ?? null,
    })
  }
}
