// An endpoint call as a command line, for a terminal or a script elsewhere.
import { callHeaders, callUrl, type CallValues } from '../../gateway'

/** The variable the command reads the key from, unless the key itself is written in. */
export const KEY_VARIABLE = 'TARVO_KEY'

/**
 * One word for a POSIX shell: the text in single quotes, inside which nothing is special, with
 * each single quote written as '\'' (close, an escaped quote, open again). Newlines, "$",
 * backticks and backslashes stay literal.
 */
export function shellQuote(word: string): string {
  return `'${word.replaceAll("'", `'\\''`)}'`
}

/**
 * The `curl` command that makes the same request as "Send request": a GET of the call URL with
 * the query, and the two headers. The key header expands $TARVO_KEY, so the copied line carries
 * no secret, unless `withKey` writes the key itself in (quoted like every other word).
 */
export function curlCommand(
  slug: string,
  operationId: string,
  values: CallValues,
  key: string,
  withKey: boolean,
): string {
  const header = (name: string, value: string) => `-H ${shellQuote(`${name}: ${value}`)}`
  const headers = callHeaders(key)
  const keyHeader =
    withKey && key !== '' ? header('x-tarvo-key', headers['x-tarvo-key']) : `-H "x-tarvo-key: $${KEY_VARIABLE}"`
  return [
    'curl -X GET',
    shellQuote(callUrl(slug, operationId, values)),
    keyHeader,
    header('x-tarvo-client', headers['x-tarvo-client']),
  ].join(' ')
}
