// @vitest-environment node
import { readFileSync } from 'node:fs'
import { inflateSync } from 'node:zlib'
import { expect, it } from 'vitest'
import { STEPS, frameScanlines } from './halo-png.mjs'

/** The committed image's frames: each one's delay in ms and its inflated scanlines. */
function framesOf(/** @type {Buffer} */ png) {
  /** @type {{ ms: number, data: Buffer[] }[]} */
  const frames = []
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at)
    const type = png.toString('latin1', at + 4, at + 8)
    const body = png.subarray(at + 8, at + 8 + length)
    if (type === 'fcTL') frames.push({ ms: (body.readUInt16BE(20) * 1000) / body.readUInt16BE(22), data: [] })
    if (type === 'IDAT') frames.at(-1)?.data.push(body)
    if (type === 'fdAT') frames.at(-1)?.data.push(body.subarray(4))
    at += 12 + length
  }
  return frames.map((f) => ({ ms: f.ms, scanlines: inflateSync(Buffer.concat(f.data)) }))
}

it('the committed halo is what the script draws now', () => {
  const frames = framesOf(readFileSync(new URL('../src/frame/halo.png', import.meta.url)))
  expect(frames.map((f) => f.ms)).toEqual(STEPS.map(([, , ms]) => ms))
  STEPS.forEach(([radius, opacity], i) => {
    expect(frames[i].scanlines.equals(frameScanlines(radius, opacity)), `frame ${i}`).toBe(true)
  })
})
