// Minimal PNG encoder: 8-bit RGB, no interlace, one IDAT chunk.
// Used by the image endpoints of the demo gateway.
import { deflateSync } from 'node:zlib'

export const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

/** CRC-32 (ISO 3309 / ITU-T V.42), as PNG chunks use it. */
export function crc32(...buffers) {
  let c = 0xffffffff
  for (const buf of buffers) {
    for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8)
  }
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const typeBuf = Buffer.from(type, 'latin1')
  const head = Buffer.alloc(4)
  head.writeUInt32BE(data.length)
  const tail = Buffer.alloc(4)
  tail.writeUInt32BE(crc32(typeBuf, data))
  return Buffer.concat([head, typeBuf, data, tail])
}

/**
 * Encodes a width × height RGB image. `pixel(x, y)` returns [r, g, b], each 0–255.
 */
export function encodePng(width, height, pixel) {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
    throw new RangeError(`image size must be positive integers, got ${width}×${height}`)
  }
  const stride = 1 + width * 3
  const raw = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    raw[y * stride] = 0 // filter type: None
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y)
      const at = y * stride + 1 + x * 3
      raw[at] = r
      raw[at + 1] = g
      raw[at + 2] = b
    }
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8 // bit depth
  ihdr[9] = 2 // colour type: truecolour
  ihdr[10] = 0 // compression: deflate
  ihdr[11] = 0 // filter method
  ihdr[12] = 0 // no interlace
  return Buffer.concat([
    PNG_SIGNATURE,
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

/** A diagonal gradient: red grows to the right, green downwards, blue stays mid-high. */
export function gradientPng(width = 64, height = 64) {
  const sx = width > 1 ? 255 / (width - 1) : 0
  const sy = height > 1 ? 255 / (height - 1) : 0
  return encodePng(width, height, (x, y) => [Math.round(x * sx), Math.round(y * sy), 176])
}

/** Four-quadrant swatch image, one colour per quadrant (colours as [r, g, b]). */
export function swatchPng(size, colours) {
  const half = size / 2
  return encodePng(size, size, (x, y) => colours[(y < half ? 0 : 2) + (x < half ? 0 : 1)])
}
