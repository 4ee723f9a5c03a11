// What the demo update server offers and how it misbehaves, as set through /_control/.
import { KINDS } from './payloads.mjs'
import { ControlState, SHARED_RULE_MEMBERS } from '../control-state.mjs'

const MAX_DELAY_MS = 10 * 60 * 1000
const MAX_PAYLOAD = 512 * 1024 * 1024
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
const unknownMembers = (input, known) => Object.keys(input).filter((k) => !known.has(k))

export const DEFAULT_RELEASE = Object.freeze({
  version: '0.2.0',
  notes: 'Faster catalogue, new status board.',
  pubDate: '2026-12-01T10:00:00Z',
  shape: 'platforms',
  platforms: ['linux-x86_64', 'windows-x86_64'],
  payload: 'deb',
  algorithm: 'ED',
  signer: 'demo',
  tamper: false,
})

const RELEASE_MEMBERS = new Set([...Object.keys(DEFAULT_RELEASE), 'size', 'manifest', 'deb'])
const DEB_MEMBERS = new Set(['package', 'version', 'architecture'])

/**
 * Checks a release as posted to /_control/release; members left out keep their defaults.
 * `manifest` (any JSON value) replaces the whole manifest; it is served as given.
 * Returns { release } or { error }.
 */
export function parseRelease(input) {
  if (!isObject(input)) return { error: 'release must be a JSON object' }
  const unknown = unknownMembers(input, RELEASE_MEMBERS)
  if (unknown.length) return { error: `unknown release member(s): ${unknown.join(', ')}` }
  const release = { ...DEFAULT_RELEASE, ...input }
  if (typeof release.version !== 'string' || release.version === '')
    return { error: '"version" must be a non-empty string' }
  for (const k of ['notes', 'pubDate']) {
    if (release[k] !== null && typeof release[k] !== 'string') return { error: `"${k}" must be a string or null` }
  }
  if (!['flat', 'platforms'].includes(release.shape)) return { error: '"shape" must be "flat" or "platforms"' }
  if (!Array.isArray(release.platforms) || !release.platforms.every((p) => typeof p === 'string' && p !== '')) {
    return { error: '"platforms" must be a list of platform keys' }
  }
  if (!Object.hasOwn(KINDS, release.payload))
    return { error: `"payload" must be one of ${Object.keys(KINDS).join(', ')}` }
  if (!['Ed', 'ED'].includes(release.algorithm)) return { error: '"algorithm" must be "Ed" or "ED"' }
  if (!['demo', 'other'].includes(release.signer)) return { error: '"signer" must be "demo" or "other"' }
  if (typeof release.tamper !== 'boolean') return { error: '"tamper" must be true or false' }
  if (release.deb !== undefined) {
    if (release.payload !== 'deb') return { error: '"deb" applies to the deb payload only' }
    if (!isObject(release.deb) || unknownMembers(release.deb, DEB_MEMBERS).length)
      return { error: '"deb" must be an object with package, version and architecture members' }
    if (!Object.values(release.deb).every((v) => typeof v === 'string' && /^[\x21-\x7e]+$/.test(v)))
      return { error: '"deb" members must be non-empty printable strings without blanks' }
  }
  if (release.size !== undefined) {
    if (!['exe', 'msi', 'pdf'].includes(release.payload))
      return { error: '"size" applies to the exe, msi and pdf payloads only' }
    if (!Number.isInteger(release.size) || release.size < 8 || release.size > MAX_PAYLOAD) {
      return { error: `"size" must be an integer from 8 to ${MAX_PAYLOAD}` }
    }
  }
  return { release }
}

const RULE_MEMBERS = new Set([...SHARED_RULE_MEMBERS, 'truncateAt', 'pieces', 'pieceDelayMs', 'noContentLength'])
const isCount = (v, min, max) => Number.isInteger(v) && v >= min && v <= max

/**
 * Checks a rule as posted to /_control/fail. Returns { rule } or { error }.
 * A rule names exactly one of `path` (exact) or `prefix`, and at least one effect. Replies:
 * `status` (with `body`, `contentType`, `location`). Timing: `delayMs` before the head, `hang`,
 * `drop`. Body shape, also for the normal reply: `truncateAt` bytes then the connection closes,
 * `pieces` separate writes `pieceDelayMs` apart, `noContentLength` (chunked). `times`: the rule
 * holds for that many requests, then goes away.
 */
export function parseRule(input) {
  if (!isObject(input)) return { error: 'rule must be a JSON object' }
  const unknown = unknownMembers(input, RULE_MEMBERS)
  if (unknown.length) return { error: `unknown rule member(s): ${unknown.join(', ')}` }
  const hasPath = input.path !== undefined
  if (hasPath === (input.prefix !== undefined)) return { error: 'rule needs exactly one of "path" or "prefix"' }
  const target = hasPath ? input.path : input.prefix
  if (typeof target !== 'string' || !target.startsWith('/') || target.includes('?')) {
    return { error: `"${hasPath ? 'path' : 'prefix'}" must be a path starting with "/", without a query` }
  }
  const rule = hasPath ? { path: target } : { prefix: target }
  if (input.status !== undefined) {
    if (!isCount(input.status, 200, 599)) return { error: '"status" must be an integer from 200 to 599' }
    rule.status = input.status
  }
  for (const k of ['body', 'contentType', 'location']) {
    if (input[k] === undefined) continue
    if (typeof input[k] !== 'string' || (k !== 'body' && /[\r\n]/.test(input[k])))
      return { error: `"${k}" must be a single-line string` }
    if (rule.status === undefined) return { error: `"${k}" needs a "status"` }
    rule[k] = input[k]
  }
  if (rule.location !== undefined && (rule.status < 300 || rule.status > 399))
    return { error: '"location" needs a 3xx "status"' }
  for (const [k, min, max] of [
    ['times', 1, 1e6],
    ['delayMs', 0, MAX_DELAY_MS],
    ['truncateAt', 0, MAX_PAYLOAD],
    ['pieces', 1, 1000],
    ['pieceDelayMs', 0, MAX_DELAY_MS],
  ]) {
    if (input[k] === undefined) continue
    if (!isCount(input[k], min, max)) return { error: `"${k}" must be an integer from ${min} to ${max}` }
    rule[k] = input[k]
  }
  for (const k of ['hang', 'drop', 'noContentLength']) {
    if (input[k] === undefined) continue
    if (typeof input[k] !== 'boolean') return { error: `"${k}" must be true or false` }
    if (input[k]) rule[k] = true
  }
  if (rule.hang && rule.drop) return { error: '"hang" and "drop" exclude each other' }
  if ((rule.hang || rule.drop) && rule.status !== undefined)
    return { error: 'a rule that hangs or drops sends no status' }
  if (rule.pieceDelayMs !== undefined && rule.pieces === undefined) return { error: '"pieceDelayMs" needs "pieces"' }
  const effects = ['status', 'delayMs', 'hang', 'drop', 'truncateAt', 'pieces', 'noContentLength'].filter(
    (k) => rule[k] !== undefined,
  )
  if (effects.length === 0) return { error: 'rule has no effect' }
  return { rule }
}

export { ControlState }
