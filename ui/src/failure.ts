/**
 * The text a view shows for a failure: the host rejects with its message as a string, the
 * gateway client with an Error whose message is the text ("Gateway 502", the engine's network
 * message, the parser's message); anything else is shown as it reads as text.
 */
export function failureMessage(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason)
}
