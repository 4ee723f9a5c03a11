// Reading a reply body up to a limit. A body that would pass the limit is cut there: what came
// before is kept, the rest of the stream is cancelled, so the engine stops receiving it and the
// page never holds more than the limit, however much the server would send.

/** What was read of a body. */
export interface BoundedBody {
  /** The bytes kept: the whole body, or its first `limit` bytes when it was cut. */
  bytes: Uint8Array<ArrayBuffer>
  /** True when the body went on past the limit and the rest was not read. */
  cut: boolean
}

/**
 * Reads `body` until it ends or `limit` bytes have come. Past the limit the stream is cancelled
 * and only its first `limit` bytes are kept. A null body (a 204, say) reads as empty. A failure
 * of the stream (a reset, an abort) rejects as the stream does.
 */
export async function readBounded(body: ReadableStream<Uint8Array> | null, limit: number): Promise<BoundedBody> {
  if (body === null) return { bytes: new Uint8Array(0), cut: false }
  const reader = body.getReader()
  const chunks: Uint8Array[] = []
  let kept = 0
  let cut = false
  try {
    for (;;) {
      const { done, value } = await reader.read()
      if (done) break
      if (kept + value.byteLength > limit) {
        chunks.push(value.subarray(0, limit - kept))
        kept = limit
        cut = true
        break
      }
      chunks.push(value)
      kept += value.byteLength
    }
  } finally {
    // Cancelling ends the request's download; a stream that already ended or failed ignores it.
    if (cut) reader.cancel().catch(() => {})
    reader.releaseLock()
  }
  const bytes = new Uint8Array(kept)
  let at = 0
  for (const chunk of chunks) {
    bytes.set(chunk, at)
    at += chunk.byteLength
  }
  return { bytes, cut }
}

/** A Content-Length header as a number of bytes, or null when it is absent or not a plain count. */
export function declaredLength(header: string | null): number | null {
  if (header === null || !/^\s*\d{1,15}\s*$/.test(header)) return null
  return Number(header)
}
