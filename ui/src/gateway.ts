// The page's only network client: the marketplace gateway, reached with the engine's fetch.
// It keeps no state (no cache, no retry); every view calls it afresh. Every request has a time
// limit, so a gateway that accepts a connection and never answers cannot leave a view waiting
// for good; an endpoint call can also be cancelled by the form that started it.
//
// Records are normalised where they enter the page: a member the views read without a guard is
// always present with its type (a missing string is "", a missing array is empty, a missing flag
// is false), so a record the gateway sends incomplete cannot break a view.

import { declaredLength, readBounded, type BoundedBody } from './bounded-read'
import { gatewayBaseUrl } from './config'

/** Any JSON value. */
export type Json = string | number | boolean | null | Json[] | { [member: string]: Json }

/** One API in the catalogue. */
export interface CatalogueEntry {
  slug: string
  title: string
  description: string
  category: string
  /** True when the gateway supplies the provider's credential ("key included"), else BYOK. */
  keyIncluded: boolean
  endpointCount: number
  /** Uptime in percent; null when none is known (null or absent in the reply). */
  uptime: number | null
  /** A health word; only "down" means something to the page. "" when absent. */
  uptimeStatus: string
}

/** One endpoint parameter. */
export interface EndpointParam {
  name: string
  /** Where the provider takes it, in the gateway's own word. */
  in: string
  required: boolean
  type: string
  /** Null when absent. */
  description: string | null
  /** Null when absent. A non-empty example pre-fills the field. */
  example: string | null
}

/** One endpoint of an API. */
export interface Endpoint {
  operationId: string
  /** For display only: the page's own call is always a GET. */
  method: string
  path: string
  summary: string
  params: EndpointParam[]
}

/** One API with its endpoints. */
export interface ApiDetail extends Omit<CatalogueEntry, 'slug' | 'endpointCount'> {
  baseUrl: string
  endpoints: Endpoint[]
}

/** The usage record of the user's key. */
export interface KeyInfo {
  usage: number
  plan: string
}

/** The snippet reply: a string, `{code}`, `{files: [{content}]}`, or any other JSON value. */
export type SdkReply = Json

/** Where a reply's body was cut: it went on past the page's limit for its kind. */
export interface ReplyCut {
  /** The limit the body passed, in bytes: the page read this much of it and no more. */
  at: number
  /** The body's whole size as the gateway gave it (Content-Length), or null when it did not. */
  declaredSize: number | null
}

interface CallReplyBase {
  status: number
  /** The Content-Type header as received, "" when absent. */
  contentType: string
  /** Present when the body was larger than the page reads of a reply of its kind. */
  cut?: ReplyCut
}

/** An image reply: `imageUrl` is an object URL for the body; release it with `releaseReply`. */
export interface ImageCallReply extends CallReplyBase {
  imageUrl: string
  text?: undefined
}

/**
 * Any other reply: the body decoded as UTF-8 text. When it was cut, `text` holds its first
 * REPLY_TEXT_LIMIT bytes (less a character split by the cut).
 */
export interface TextCallReply extends CallReplyBase {
  text: string
  imageUrl?: undefined
}

/** An image larger than REPLY_IMAGE_LIMIT: it is neither kept nor decoded, only its `cut` told. */
export interface WithheldImageCallReply extends CallReplyBase {
  cut: ReplyCut
  imageUrl?: undefined
  text?: undefined
}

/** What the page measured of an endpoint call's reply, beside what the gateway sent. */
export interface CallFacts {
  /** From the request's start until its body was read (or cut), in milliseconds. */
  elapsedMs: number
  /** The size in bytes of the body as read: at most the limit of its kind. */
  size: number
  /** The reply's headers that the gateway lets the page read, in the engine's order. */
  headers: [name: string, value: string][]
}

/** The page's own record of an endpoint call's reply, whatever its status. */
export type CallReply = (ImageCallReply | TextCallReply | WithheldImageCallReply) & Partial<CallFacts>

/** The SDK languages, in chip order; sent unencoded as the `lang` query value. */
export type SdkLanguage = 'typescript' | 'python' | 'rust' | 'go'

// ---- normalising --------------------------------------------------------------------------------

type JsonObject = { [member: string]: unknown }

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** A text member, or null when it is absent, null or not a text. Numbers and flags become text. */
export function optionalText(value: unknown): string | null {
  if (typeof value === 'string') return value
  if (typeof value === 'number' || typeof value === 'boolean') return String(value)
  return null
}

/** A text member, or "" when it is missing. */
export function text(value: unknown): string {
  return optionalText(value) ?? ''
}

/** A finite number, or null. */
export function optionalNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

/** An array member, or an empty array. */
export function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : []
}

/** Keeps the object records of an array, normalised; anything else in it is dropped. */
function records<T>(value: unknown, toRecord: (raw: JsonObject) => T): T[] {
  return list(value).filter(isObject).map(toRecord)
}

export function toCatalogueEntry(raw: unknown): CatalogueEntry {
  const r = isObject(raw) ? raw : {}
  return {
    slug: text(r.slug),
    title: text(r.title),
    description: text(r.description),
    category: text(r.category),
    keyIncluded: r.keyIncluded === true,
    endpointCount: optionalNumber(r.endpointCount) ?? 0,
    uptime: optionalNumber(r.uptime),
    uptimeStatus: text(r.uptimeStatus),
  }
}

export function toEndpointParam(raw: unknown): EndpointParam {
  const r = isObject(raw) ? raw : {}
  return {
    name: text(r.name),
    in: text(r.in),
    required: r.required === true,
    type: text(r.type),
    description: optionalText(r.description),
    example: optionalText(r.example),
  }
}

export function toEndpoint(raw: unknown): Endpoint {
  const r = isObject(raw) ? raw : {}
  return {
    operationId: text(r.operationId),
    method: text(r.method),
    path: text(r.path),
    summary: text(r.summary),
    params: records(r.params, toEndpointParam),
  }
}

export function toApiDetail(raw: unknown): ApiDetail {
  const r = isObject(raw) ? raw : {}
  const entry = toCatalogueEntry(r)
  return {
    title: entry.title,
    description: entry.description,
    category: entry.category,
    keyIncluded: entry.keyIncluded,
    uptime: entry.uptime,
    uptimeStatus: entry.uptimeStatus,
    baseUrl: text(r.baseUrl),
    endpoints: records(r.endpoints, toEndpoint),
  }
}

export function toKeyInfo(raw: unknown): KeyInfo {
  const r = isObject(raw) ? raw : {}
  return { usage: optionalNumber(r.usage) ?? 0, plan: text(r.plan) }
}

// ---- requests -----------------------------------------------------------------------------------

/** The time limit of a catalogue, detail, SDK, health or key request, body included. */
export const GATEWAY_TIME_LIMIT_MS = 30_000
/** The time limit of an endpoint call: the gateway waits on the provider's API in turn. */
export const CALL_TIME_LIMIT_MS = 60_000

/** The message of a request that ran out of time. */
export function timeLimitMessage(limitMs: number): string {
  return `The gateway did not answer within ${limitMs / 1000} s.`
}

/** The message of an endpoint call the user cancelled. */
export const CANCELLED_MESSAGE = 'The request was cancelled.'

/**
 * Runs one request and the reading of its body under a time limit and an optional caller's
 * signal. Whichever ends it first aborts the request and gives the failure its message; the
 * outcome does not wait on the engine to honour the abort.
 */
async function limited<T>(
  limitMs: number,
  cancel: AbortSignal | undefined,
  work: (signal: AbortSignal) => Promise<T>,
): Promise<T> {
  const controller = new AbortController()
  let stopped!: (reason: Error) => void
  const stop = new Promise<never>((_resolve, reject) => (stopped = reject))
  const end = (reason: Error) => {
    if (controller.signal.aborted) return
    stopped(reason)
    controller.abort(reason)
  }
  const timer = setTimeout(() => end(new Error(timeLimitMessage(limitMs))), limitMs)
  const onCancel = () => end(new Error(CANCELLED_MESSAGE))
  if (cancel?.aborted) onCancel()
  else cancel?.addEventListener('abort', onCancel)
  try {
    const running = work(controller.signal)
    // The work may still reject after the race is lost; that rejection is nobody's to report.
    running.catch(() => {})
    return await Promise.race([running, stop])
  } finally {
    clearTimeout(timer)
    cancel?.removeEventListener('abort', onCancel)
  }
}

/** The message of a gateway request that got no reply at all: the engine's words and the address. */
export function noAnswerMessage(url: string, engineText: string): string {
  const words = engineText.trim().replace(/\.$/, '')
  return `${words === '' ? 'No reply' : words}: no answer came from ${url}`
}

/** The message of a gateway request that was answered with a redirect. */
export const REDIRECT_MESSAGE =
  'The gateway answered with a redirect to another address. TarvoLink does not follow it, so your key stays with the gateway; try again later.'

/**
 * A request to the gateway that never follows a redirect: the engine would send the key header on
 * to wherever the redirect points. A redirect fails with REDIRECT_MESSAGE instead. Every request
 * of the page goes through here and asks the gateway itself, never the engine's cache.
 */
async function gatewayFetch(url: string, init: RequestInit): Promise<Response> {
  let response: Response
  try {
    // Nothing the gateway says is taken from the engine's cache or kept in it: a redirect without
    // cache headers, stored once, would answer every later request without the gateway.
    response = await fetch(url, { ...init, redirect: 'manual', cache: 'no-store' })
  } catch (reason) {
    // The engine's own words for a request that got no reply ("Load failed") say nothing of
    // where it went: the address is added. A stopped request keeps its own reason.
    if (reason instanceof TypeError && !init.signal?.aborted) throw new Error(noAnswerMessage(url, reason.message))
    throw reason
  }
  // A browser hands back an opaque redirect; other engines (the tests' Node) the 3xx reply itself.
  if (
    response.type === 'opaqueredirect' ||
    (response.status >= 300 && response.status < 400 && response.headers.has('location'))
  )
    throw new Error(REDIRECT_MESSAGE)
  return response
}

/** A path segment taken from data: everything but A–Z a–z 0–9 - _ . ! ~ * ' ( ) is percent-encoded. */
const segment = encodeURIComponent

/**
 * GETs a JSON envelope and returns its `data` member. A status outside 2xx fails with
 * "Gateway <status>" and the body is not read; a body that is not JSON fails with the parser's
 * message; a request that gets no reply fails with the engine's network message.
 */
function getData(path: string): Promise<unknown> {
  return limited(GATEWAY_TIME_LIMIT_MS, undefined, async (signal) => {
    const response = await gatewayFetch(gatewayBaseUrl + path, { headers: { accept: 'application/json' }, signal })
    if (!response.ok) throw new Error(`Gateway ${response.status}`)
    const body: unknown = JSON.parse(await response.text())
    return isObject(body) ? body.data : undefined
  })
}

/** The message of an SDK reply that carries no snippet. */
export const NO_SNIPPET_MESSAGE = 'The gateway sent no SDK snippet'

export const gateway = {
  /** The whole catalogue, in the gateway's order. */
  async list(): Promise<CatalogueEntry[]> {
    const data = await getData('/v1/apis')
    if (!Array.isArray(data)) throw new Error('The gateway sent no list of APIs')
    return records(data, toCatalogueEntry)
  },

  /** One API with its endpoints. */
  async detail(slug: string): Promise<ApiDetail> {
    const data = await getData(`/v1/apis/${segment(slug)}`)
    if (!isObject(data)) throw new Error('The gateway sent no API detail')
    return toApiDetail(data)
  },

  /** A client snippet for the API in one language. A reply without a snippet fails. */
  async sdk(slug: string, language: SdkLanguage): Promise<SdkReply> {
    const data = await getData(`/v1/apis/${segment(slug)}/sdk?lang=${language}`)
    if (data === undefined || data === null) throw new Error(NO_SNIPPET_MESSAGE)
    return data as SdkReply
  },
}

/** True when the gateway's health probe answers 2xx; false on any other status or failure. */
export async function checkHealth(): Promise<boolean> {
  try {
    return await limited(GATEWAY_TIME_LIMIT_MS, undefined, async (signal) => {
      const response = await gatewayFetch(gatewayBaseUrl + '/health', { signal })
      return response.ok
    })
  } catch {
    return false
  }
}

/** The key-usage request: the key alone, no `accept` header. */
const fetchKeys = (key: string, signal: AbortSignal) =>
  gatewayFetch(gatewayBaseUrl + '/v1/keys', { headers: { 'x-tarvo-key': key }, signal })

/**
 * The usage record of a key: the first element of `data.keys`. Null when the status is not 2xx,
 * when the record is missing, or on any failure.
 */
export async function fetchKeyInfo(key: string): Promise<KeyInfo | null> {
  try {
    return await limited(GATEWAY_TIME_LIMIT_MS, undefined, async (signal) => {
      const response = await fetchKeys(key, signal)
      if (!response.ok) return null
      const body: unknown = await response.json()
      const data = isObject(body) ? body.data : undefined
      const first: unknown = isObject(data) && Array.isArray(data.keys) ? data.keys[0] : undefined
      return isObject(first) ? toKeyInfo(first) : null
    })
  } catch {
    return null
  }
}

/**
 * Values typed into a try-out form, by parameter name, in the order they are to be sent.
 * A plain object orders integer-like names first, so pass a Map when such names occur.
 */
export type CallValues = ReadonlyMap<string, string> | Readonly<Record<string, string>>

/** The call URL: non-empty values form-encoded in order, and no "?" when none is left. */
export function callUrl(slug: string, operationId: string, values: CallValues): string {
  const query = new URLSearchParams()
  const pairs = values instanceof Map ? values.entries() : Object.entries(values)
  for (const [name, value] of pairs) {
    if (typeof value === 'string' && value !== '') query.set(name, value)
  }
  const search = query.toString()
  const path = `${gatewayBaseUrl}/v1/call/${segment(slug)}/${segment(operationId)}`
  return search === '' ? path : `${path}?${search}`
}

/**
 * The most of a text reply the page reads, in bytes. A longer body is cut there and the rest is
 * not downloaded. The figure is what the engine lays out in one block without the page standing
 * still: on the 2-core test machine a text reply's layout held the page's thread some 0.3 s at
 * 256 KiB, 0.4–0.7 s at 512 KiB and 1.4–3 s at 2 MiB; the 16 MiB that the page once read whole
 * took 27 s and 2 GB.
 */
export const REPLY_TEXT_LIMIT = 256 * 1024
/** The largest image reply the page decodes, in bytes. A larger one is dropped unread past it. */
export const REPLY_IMAGE_LIMIT = 8 * 1024 * 1024

const isImage = (contentType: string) => contentType.toLowerCase().startsWith('image/')

/** The most of a reply's body the page reads: by its kind, an image or anything else. */
const limitOf = (response: Response) =>
  isImage(response.headers.get('content-type') ?? '') ? REPLY_IMAGE_LIMIT : REPLY_TEXT_LIMIT

/**
 * Calls an endpoint through the gateway. Every HTTP status is a normal reply but a redirect, which
 * is not followed and fails with REDIRECT_MESSAGE; a request that gets no reply fails with the
 * engine's network message, one that runs out of time or is
 * cancelled through `cancel` with a message that says so. The body is read as a stream up to
 * REPLY_TEXT_LIMIT (REPLY_IMAGE_LIMIT for an image); past it the download is cancelled and the
 * reply says where it was cut. An image past its limit is not kept at all.
 */
export function callEndpoint(
  slug: string,
  operationId: string,
  values: CallValues,
  key: string,
  cancel?: AbortSignal,
): Promise<CallReply> {
  return limited(CALL_TIME_LIMIT_MS, cancel, async (signal) => {
    const started = performance.now()
    // The request's own switch: the time limit and the form's cancel end it, and so does a cut,
    // so that the engine drops the download itself as well as the stream it fed.
    const download = new AbortController()
    const end = () => download.abort(signal.reason)
    signal.addEventListener('abort', end)
    let body: BoundedBody
    let response: Response
    try {
      response = await gatewayFetch(callUrl(slug, operationId, values), {
        headers: callHeaders(key),
        signal: download.signal,
      })
      body = await readBounded(response.body, limitOf(response))
      if (body.cut) download.abort()
    } finally {
      signal.removeEventListener('abort', end)
    }
    const status = response.status
    const contentType = response.headers.get('content-type') ?? ''
    const headers = [...response.headers.entries()]
    const image = isImage(contentType)
    const limit = limitOf(response)
    const facts = { elapsedMs: performance.now() - started, size: body.bytes.byteLength, headers }
    const cut: ReplyCut | undefined = body.cut
      ? { at: limit, declaredSize: declaredLength(response.headers.get('content-length')) }
      : undefined
    if (image) {
      if (cut !== undefined) return { status, contentType, cut, ...facts }
      // An image whose request was ended meanwhile gets no object URL that nobody would free.
      signal.throwIfAborted()
      const blob = new Blob([body.bytes], { type: contentType })
      return { status, contentType, imageUrl: URL.createObjectURL(blob), ...facts }
    }
    // A cut may split a character: streaming mode leaves its first bytes out instead of a U+FFFD.
    const text = new TextDecoder().decode(body.bytes, { stream: body.cut })
    return cut === undefined ? { status, contentType, text, ...facts } : { status, contentType, text, cut, ...facts }
  })
}

/** The two headers of an endpoint call: the user's key and the client's name. */
export function callHeaders(key: string): { 'x-tarvo-key': string; 'x-tarvo-client': string } {
  return { 'x-tarvo-key': key, 'x-tarvo-client': 'desktop' }
}

/** What the gateway says of a key: it takes it, it refuses it, or its answer says neither. */
export type KeyVerdict = 'accepted' | 'refused' | 'unknown'

/**
 * Asks the gateway's key-usage endpoint whether it accepts `key`: a 2xx reply accepts it, 401 or
 * 403 refuse it. Any other status, and a request that gets no reply, say nothing about the key.
 */
export async function checkKeyAccepted(key: string): Promise<KeyVerdict> {
  try {
    return await limited(GATEWAY_TIME_LIMIT_MS, undefined, async (signal) => {
      const response = await fetchKeys(key, signal)
      if (response.ok) return 'accepted'
      return response.status === 401 || response.status === 403 ? 'refused' : 'unknown'
    })
  } catch {
    return 'unknown'
  }
}

/** Frees the image data behind a reply's object URL. Safe with text replies and with null. */
export function releaseReply(reply: CallReply | null | undefined): void {
  if (reply?.imageUrl !== undefined) URL.revokeObjectURL(reply.imageUrl)
}
