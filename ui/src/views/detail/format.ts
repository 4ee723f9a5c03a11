// How the detail view and the SDK panel turn gateway records into what they show.
import { list, type CallReply, type EndpointParam, type SdkReply } from '../../gateway'

/** The text colour of an endpoint's method; a method the table does not name is muted. */
export function methodTone(method: string): string {
  switch (method) {
    case 'GET':
      return 'text-ok'
    case 'POST':
    case 'PUT':
    case 'PATCH':
      return 'text-primary'
    case 'DELETE':
      return 'text-danger'
    default:
      return 'text-muted'
  }
}

/** The placeholder of a parameter's field: its example, else its description, else its type. */
export function placeholderOf(param: EndpointParam): string {
  return param.example ?? param.description ?? param.type
}

/** The names of the required parameters whose value is empty or blank, in parameter order. */
export function missingParams(params: readonly EndpointParam[], values: ReadonlyMap<string, string>): string[] {
  return params
    .filter((param) => param.required && (values.get(param.name) ?? '').trim() === '')
    .map((param) => param.name)
}

/** A Content-Type up to its first ";": "text/plain; charset=utf-8" is shown as "text/plain". */
export function mediaType(contentType: string): string {
  const cut = contentType.indexOf(';')
  return cut === -1 ? contentType : contentType.slice(0, cut)
}

/** Nested deeper than this, a reply is shown as received: nobody reads indentation that deep. */
export const INDENT_MAX_DEPTH = 64
/**
 * Indented replies are at most this many characters; a reply that would be longer is shown as
 * received. Indenting and laying out the indented text cost the page's thread in proportion, so
 * the figure matches the most of a text reply the page reads (REPLY_TEXT_LIMIT, in bytes).
 */
export const INDENT_MAX_CHARS = 256 * 1024

/**
 * A reply body as shown: JSON indented by two spaces when the whole text parses, else as it is.
 * Indenting repeats the depth on every line, so its output grows with depth × size (40 KB of
 * nested arrays would become gigabytes): a reply nested deeper than INDENT_MAX_DEPTH, or whose
 * indented form could pass INDENT_MAX_CHARS, is shown as received. The check is one pass.
 */
export function formatReplyText(text: string): string {
  const parsed = parseReplyJson(text)
  return parsed === undefined ? text : JSON.stringify(parsed.value, null, 2)
}

/**
 * The reply's JSON value, when the whole text parses and stays within the limits that
 * formatReplyText keeps; undefined otherwise. The value is wrapped, so that a JSON null is told
 * from no value.
 */
export function parseReplyJson(text: string): { value: unknown } | undefined {
  if (!indentable(text)) return undefined
  try {
    return { value: JSON.parse(text) }
  } catch {
    return undefined
  }
}

/**
 * Whether the indented form of the text stays within the limits. Outside strings, every bracket
 * and comma may start a line of at most two spaces a level, and every colon gains one space.
 */
function indentable(text: string): boolean {
  if (text.length > INDENT_MAX_CHARS) return false
  let depth = 0
  let deepest = 0
  let lines = 0
  let colons = 0
  let inString = false
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (inString) {
      if (c === 0x5c)
        i++ // a backslash escapes the next character
      else if (c === 0x22) inString = false
      continue
    }
    if (c === 0x22) inString = true
    else if (c === 0x5b || c === 0x7b) {
      depth++
      lines++
      if (depth > INDENT_MAX_DEPTH) return false
      if (depth > deepest) deepest = depth
    } else if (c === 0x5d || c === 0x7d) {
      depth--
      lines++
    } else if (c === 0x2c) lines++
    else if (c === 0x3a) colons++
  }
  return text.length + colons + lines * (1 + 2 * deepest) <= INDENT_MAX_CHARS
}

/** A value in a snippet reply as text: a string as it is, nothing as "", anything else as JSON. */
function asText(value: unknown): string {
  if (typeof value === 'string') return value
  if (value === undefined || value === null) return ''
  return JSON.stringify(value, null, 2)
}

/** A member of a JSON object; undefined for anything that is not an object. */
function member(value: unknown, name: string): unknown {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)[name]
    : undefined
}

/**
 * The text of a snippet reply, by the first rule that applies: a string as it is; a present
 * `code`; the `content` of every element of a present `files`, an empty line between two (an
 * element without content gives an empty piece); else the reply as JSON indented by two spaces.
 */
export function sdkText(reply: SdkReply): string {
  if (typeof reply === 'string') return reply
  const code = member(reply, 'code')
  if (code !== undefined && code !== null) return asText(code)
  const files = member(reply, 'files')
  if (files !== undefined && files !== null) {
    // A `files` that is not an array has no elements.
    return list(files)
      .map((file) => asText(member(file, 'content')))
      .join('\n\n')
  }
  return JSON.stringify(reply, null, 2)
}

/** A call's time: whole milliseconds below a second, else seconds with two decimals. */
export function duration(ms: number): string {
  return ms < 999.5 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`
}

/** A body's size: bytes below 1 KiB, else KiB or MiB with one decimal. */
export function byteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024 - 51) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

/**
 * The note over a reply whose body was cut: where, and how large it was when the gateway said.
 * Null for a reply read whole.
 */
export function cutNote(reply: CallReply): string | null {
  if (reply.cut === undefined) return null
  const { at, declaredSize } = reply.cut
  const first =
    reply.text === undefined
      ? `The image is larger than ${byteSize(at)}, so it is not shown; the rest was not downloaded.`
      : `The reply was cut at ${byteSize(at)}; the rest was not downloaded.`
  const whole =
    declaredSize === null
      ? 'The gateway did not give its size.'
      : `The gateway gave its size as ${byteSize(declaredSize)}.`
  return `${first} ${whole}`
}
