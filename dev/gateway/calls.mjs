// Answers /v1/call/{slug}/{operationId}: the gateway's stand-in for calling a
// provider API. What comes back depends on the endpoint's reply kind
// (catalogue.mjs, `replyKind`).
import { replyKind } from './catalogue.mjs'
import { gradientPng, swatchPng } from './png.mjs'

const JSON_TYPE = 'application/json; charset=utf-8'
const TEXT_TYPE = 'text/plain; charset=utf-8'
/** The size of the large reply: far more than any client should hold to show it. */
export const LARGE_REPLY_SIZE = 64 * 1024 * 1024

const KNOWN_PACKAGES = new Map([
  ['left-pad', { latest: '1.3.0', licence: 'WTFPL', weeklyDownloads: 3811204 }],
  ['is-odd', { latest: '3.0.1', licence: 'MIT', weeklyDownloads: 402117 }],
  ['tiny-router', { latest: '0.9.4', licence: 'ISC', weeklyDownloads: 1180 }],
])

/**
 * @param {object} ctx api, endpoint, rawUrl (path and query as received),
 *   client (x-tarvo-client value or null)
 * @returns {{status: number, contentType: string|null, body: Buffer|string}
 *   | {status: number, contentType: string, stream: {size: number|null}}} a `stream` reply is
 *   written piece by piece by the server: `size` bytes of numbered lines, or lines without end
 */
export function answerCall({ api, endpoint, rawUrl, client }) {
  const qAt = rawUrl.indexOf('?')
  const rawQuery = qAt < 0 ? null : rawUrl.slice(qAt + 1)
  const params = new URLSearchParams(rawQuery ?? '')
  const received = {
    url: rawUrl,
    rawQuery,
    query: [...params].map(([name, value]) => ({ name, value })),
    keyPresent: true,
    client,
  }
  const json = (status, payload) => ({ status, contentType: JSON_TYPE, body: JSON.stringify({ ...payload, received }) })
  const fail = (status, message, extra = {}) => json(status, { error: { status, message, ...extra } })

  const kind = replyKind(api, endpoint)
  if (kind === 'unavailable') {
    return fail(503, `${api.title} is down: the provider is not answering`)
  }
  const missing = endpoint.params
    .filter((p) => p.required && (params.get(p.name) ?? '').trim() === '')
    .map((p) => p.name)
  if (missing.length > 0) {
    return fail(400, `Missing required parameter${missing.length > 1 ? 's' : ''}: ${missing.join(', ')}`, { missing })
  }

  switch (kind) {
    case 'large':
      return { status: 200, contentType: TEXT_TYPE, stream: { size: LARGE_REPLY_SIZE } }
    case 'endless':
      return { status: 200, contentType: TEXT_TYPE, stream: { size: null } }
    case 'json':
      return json(200, {
        api: api.slug,
        operationId: endpoint.operationId,
        method: endpoint.method,
        result: endpoint.sample ?? { note: `Demo reply of ${api.title}` },
      })
    case 'text':
      return { status: 200, contentType: TEXT_TYPE, body: textRecord(api, endpoint, received) }
    case 'png': {
      const width = sizeParam(params, 'width', 64, 1, 512)
      const height = sizeParam(params, 'height', 64, 1, 512)
      if (width.error || height.error) return fail(400, width.error ?? height.error)
      return { status: 200, contentType: 'image/png', body: gradientPng(width.value, height.value) }
    }
    case 'png-caps': {
      const size = sizeParam(params, 'size', 48, 2, 256)
      if (size.error) return fail(400, size.error)
      const colours = [
        [11, 57, 84],
        [8, 126, 139],
        [255, 90, 95],
        [191, 215, 234],
      ]
      return { status: 200, contentType: 'IMAGE/PNG', body: swatchPng(size.value, colours) }
    }
    case 'iban': {
      const iban = params.get('iban').replace(/\s+/g, '').toUpperCase()
      const problem = ibanProblem(iban)
      if (problem) return fail(422, problem, { field: 'iban', valid: false })
      return json(200, { valid: true, iban, country: iban.slice(0, 2) })
    }
    case 'package': {
      const name = params.get('name')
      const pkg = KNOWN_PACKAGES.get(name)
      if (!pkg) return fail(404, `Package "${name}" not found`)
      return json(200, { api: api.slug, operationId: endpoint.operationId, result: { name, ...pkg } })
    }
    case 'error':
      return fail(500, 'Upstream provider returned an invalid response')
    case 'not-found':
      return fail(404, 'Resource not found')
    case 'no-content-type':
      return { status: 200, contentType: null, body: 'pong\n' }
    case 'no-content':
      return { status: 204, contentType: null, body: '' }
    case 'broken-json':
      return { status: 200, contentType: JSON_TYPE, body: '{"status": "ok", "items": [1, 2,' }
    default:
      throw new Error(`unknown reply kind ${kind} for ${api.slug}/${endpoint.operationId}`)
  }
}

function sizeParam(params, name, fallback, min, max) {
  const raw = params.get(name)
  if (raw === null || raw.trim() === '') return { value: fallback }
  const value = Number(raw)
  if (!Number.isInteger(value) || value < min || value > max) {
    return { error: `${name} must be an integer from ${min} to ${max}, got "${raw}"` }
  }
  return { value }
}

/** Null when the IBAN's format and ISO 7064 mod-97 checksum are right, else what is wrong. */
export function ibanProblem(iban) {
  if (!/^[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}$/.test(iban)) return 'IBAN format is not valid'
  const rearranged = iban.slice(4) + iban.slice(0, 4)
  let rest = 0
  for (const ch of rearranged) {
    const digits = ch >= 'A' ? String(ch.charCodeAt(0) - 55) : ch
    for (const d of digits) rest = (rest * 10 + Number(d)) % 97
  }
  return rest === 1 ? null : 'IBAN checksum does not match'
}

function textRecord(api, endpoint, received) {
  const lines = [
    `% ${api.title} · ${endpoint.operationId} (demo data)`,
    `% client: ${received.client ?? '(none)'}`,
    ...received.query.map(({ name, value }) => `% ${name} = ${value}`),
    '',
  ]
  const subject = received.query[0]?.value ?? 'example.com'
  if (endpoint.operationId === 'dnsRecords') {
    lines.push(`${subject}.\t300\tIN\tA\t192.0.2.10`, `${subject}.\t300\tIN\tAAAA\t2001:db8::10`)
  } else {
    lines.push(
      `Domain Name: ${subject.toUpperCase()}`,
      'Registrar: Demo Registrar Ltd.',
      'Creation Date: 1995-08-14T04:00:00Z',
      'Registry Expiry Date: 2026-08-13T04:00:00Z',
      'Name Server: NS1.DEMO-DNS.EXAMPLE',
      'Name Server: NS2.DEMO-DNS.EXAMPLE',
      'DNSSEC: signedDelegation',
    )
  }
  return lines.join('\n') + '\n'
}
