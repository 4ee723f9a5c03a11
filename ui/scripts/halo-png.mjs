// Draws the live dots' halo as an animated PNG: the mask the theme's `halo` utility paints the
// dot's colour through (see theme.css for why an image and not a CSS animation).
//
// Run `node scripts/halo-png.mjs` after changing a step; it rewrites src/frame/halo.png.
//
// One second of the ping: the halo grows from the dot's size to twice that and fades from 0.6 to
// nothing over the first 0.75 s, along cubic-bezier(0, 0, 0.2, 1), then rests unseen. Each step
// shows the curve at the middle of its sixth of the way and holds from the moment the curve
// reaches that sixth, so the steps come as fast as the halo moves. The halo at the dot's own size
// is hidden under the dot, so the resting frame and the first one are the same blank frame.
import { writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { crc32, deflateSync } from 'node:zlib'

/** Pixels a side: twice the largest halo's CSS size, so a 2x screen gets one pixel per pixel. */
export const SIZE = 32

/** [radius as a share of the image's half-width, opacity, milliseconds shown] per frame. */
export const STEPS = /** @type {const} */ ([
  [1.25 / 2, 0.45, 49.4],
  [1.42 / 2, 0.35, 65.2],
  [1.58 / 2, 0.25, 88.2],
  [1.75 / 2, 0.15, 130.8],
  [1.92 / 2, 0.05, 381.0],
  [0, 0, 285.4],
])

/** One frame as PNG scanlines (filter byte, then grey and alpha per pixel). */
export function frameScanlines(/** @type {number} */ radius, /** @type {number} */ opacity) {
  const out = Buffer.alloc(SIZE * (1 + SIZE * 2))
  const r = (radius * SIZE) / 2
  const grid = 8 // samples a side within each pixel, for a smooth edge
  for (let y = 0; y < SIZE; y++) {
    const row = y * (1 + SIZE * 2)
    for (let x = 0; x < SIZE; x++) {
      let inside = 0
      for (let sy = 0; sy < grid; sy++) {
        for (let sx = 0; sx < grid; sx++) {
          const dx = x + (sx + 0.5) / grid - SIZE / 2
          const dy = y + (sy + 0.5) / grid - SIZE / 2
          if (dx * dx + dy * dy <= r * r) inside++
        }
      }
      out[row + 1 + x * 2] = 255
      out[row + 2 + x * 2] = Math.round((255 * opacity * inside) / (grid * grid))
    }
  }
  return out
}

function chunk(/** @type {string} */ type, /** @type {Buffer} */ data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const tail = Buffer.alloc(4)
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, tail])
}

/** The animated PNG: every frame full size, replacing the last, looping for ever. */
export function haloPng() {
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(SIZE, 0)
  ihdr.writeUInt32BE(SIZE, 4)
  ihdr.set([8, 4, 0, 0, 0], 8) // 8 bits, grey and alpha, no interlace
  const actl = Buffer.alloc(8)
  actl.writeUInt32BE(STEPS.length, 0) // frames; 0 plays: for ever
  const parts = [
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('acTL', actl),
  ]
  let sequence = 0
  STEPS.forEach(([radius, opacity, ms], i) => {
    const fctl = Buffer.alloc(26)
    fctl.writeUInt32BE(sequence++, 0)
    fctl.writeUInt32BE(SIZE, 4)
    fctl.writeUInt32BE(SIZE, 8)
    fctl.writeUInt16BE(Math.round(ms * 10), 20) // delay in tenths of a millisecond
    fctl.writeUInt16BE(10000, 22)
    fctl[24] = 0 // dispose: none
    fctl[25] = 0 // blend: source, so a frame replaces the last
    parts.push(chunk('fcTL', fctl))
    const data = deflateSync(frameScanlines(radius, opacity), { level: 9 })
    if (i === 0) {
      parts.push(chunk('IDAT', data))
    } else {
      const seq = Buffer.alloc(4)
      seq.writeUInt32BE(sequence++, 0)
      parts.push(chunk('fdAT', Buffer.concat([seq, data])))
    }
  })
  parts.push(chunk('IEND', Buffer.alloc(0)))
  return Buffer.concat(parts)
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(fileURLToPath(new URL('../src/frame/halo.png', import.meta.url)), haloPng())
}
