// @vitest-environment node
// Reading a body up to a limit: what is kept, when the rest is cancelled, and a body that never
// ends, against the engine's own ReadableStream.
import { describe, expect, it } from 'vitest'
import { declaredLength, readBounded } from './bounded-read'

/** A stream of the given chunks (byte counts), each filled with its own index; it records a cancel. */
function chunked(sizes: number[]) {
  const state = { cancelled: false, pulled: 0 }
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (state.pulled === sizes.length) return controller.close()
      controller.enqueue(new Uint8Array(sizes[state.pulled]).fill(state.pulled))
      state.pulled++
    },
    cancel() {
      state.cancelled = true
    },
  })
  return { stream, state }
}

describe('readBounded', () => {
  it.each<[string, number[], number, { size: number; cut: boolean; cancelled: boolean }]>([
    ['no chunk at all', [], 10, { size: 0, cut: false, cancelled: false }],
    ['below the limit', [3, 4], 10, { size: 7, cut: false, cancelled: false }],
    ['exactly the limit, then the end', [4, 6], 10, { size: 10, cut: false, cancelled: false }],
    ['one byte past the limit', [4, 6, 1], 10, { size: 10, cut: true, cancelled: true }],
    ['a chunk across the limit', [4, 8, 5], 10, { size: 10, cut: true, cancelled: true }],
    ['a first chunk larger than the limit', [25], 10, { size: 10, cut: true, cancelled: true }],
  ])('%s', async (_name, sizes, limit, expected) => {
    const { stream, state } = chunked(sizes)
    const body = await readBounded(stream, limit)
    expect({ size: body.bytes.byteLength, cut: body.cut, cancelled: state.cancelled }).toEqual(expected)
    // The bytes kept are the body's first ones, in order.
    const whole = sizes.flatMap((n, index) => Array<number>(n).fill(index))
    expect([...body.bytes]).toEqual(whole.slice(0, limit))
  })

  it('ends a body that never ends at the limit, and cancels it', async () => {
    let cancelled = false
    let sent = 0
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        controller.enqueue(new Uint8Array(64 * 1024))
        sent += 64 * 1024
      },
      cancel() {
        cancelled = true
      },
    })
    const body = await readBounded(endless, 1024 * 1024 + 1)
    expect([body.bytes.byteLength, body.cut, cancelled]).toEqual([1024 * 1024 + 1, true, true])
    // The stream is pulled only for what the limit needs (and what the queue holds ahead).
    expect(sent).toBeLessThan(2 * 1024 * 1024)
  })

  it('reads no body as empty', async () => {
    const body = await readBounded(null, 10)
    expect([body.bytes.byteLength, body.cut]).toEqual([0, false])
  })

  it('fails as the stream fails', async () => {
    const broken = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new Uint8Array(3))
        controller.error(new TypeError('connection reset'))
      },
    })
    await expect(readBounded(broken, 10)).rejects.toThrow('connection reset')
  })
})

describe('declaredLength', () => {
  it.each<[string | null, number | null]>([
    ['67108864', 67108864],
    [' 0 ', 0],
    [null, null],
    ['', null],
    ['-1', null],
    ['12, 12', null],
    ['1e6', null],
    ['9999999999999999', null],
  ])('%j gives %j', (header, expected) => {
    expect(declaredLength(header)).toBe(expected)
  })
})
