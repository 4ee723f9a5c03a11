// Reads the PNG screenshots the driver returns, to check what the window shows. Handles what
// WebKit writes: 8-bit RGB or RGBA, not interlaced.
import { inflateSync } from 'node:zlib'

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

/** Decodes a PNG into { width, height, channels, data } (rows of RGB or RGBA bytes). */
export function decodePng(buf) {
  if (buf.length < 8 || !buf.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG file')
  let header = null
  const idat = []
  for (let at = 8; at + 8 <= buf.length;) {
    const len = buf.readUInt32BE(at)
    const type = buf.toString('latin1', at + 4, at + 8)
    const body = buf.subarray(at + 8, at + 8 + len)
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12],
      }
    } else if (type === 'IDAT') {
      idat.push(body)
    } else if (type === 'IEND') {
      break
    }
    at += 12 + len
  }
  if (!header) throw new Error('PNG without IHDR')
  const channels = { 2: 3, 6: 4 }[header.colour]
  if (header.depth !== 8 || !channels || header.interlace !== 0) {
    throw new Error(
      `unsupported PNG: depth ${header.depth}, colour type ${header.colour}, interlace ${header.interlace}`,
    )
  }
  const { width, height } = header
  const raw = inflateSync(Buffer.concat(idat))
  const stride = width * channels
  if (raw.length < height * (stride + 1)) throw new Error('PNG image data is short')
  const data = Buffer.alloc(height * stride)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const row = data.subarray(y * stride, (y + 1) * stride)
    const prev = y > 0 ? data.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride)
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0
      const b = prev[i]
      const c = i >= channels ? prev[i - channels] : 0
      let v
      switch (filter) {
        case 0:
          v = 0
          break
        case 1:
          v = a
          break
        case 2:
          v = b
          break
        case 3:
          v = (a + b) >> 1
          break
        case 4: {
          const p = a + b - c
          const pa = Math.abs(p - a),
            pb = Math.abs(p - b),
            pc = Math.abs(p - c)
          v = pa <= pb && pa <= pc ? a : pb <= pc ? b : c
          break
        }
        default:
          throw new Error(`bad PNG filter ${filter} in row ${y}`)
      }
      row[i] = (src[i] + v) & 0xff
    }
  }
  return { width, height, channels, data }
}

/** The pixel at (x, y) as '#rrggbb'. */
export function pixelHex(img, x, y) {
  const at = (y * img.width + x) * img.channels
  return '#' + [0, 1, 2].map((k) => img.data[at + k].toString(16).padStart(2, '0')).join('')
}

/** How many pixels have each colour ('#rrggbb' → count), most frequent first. */
export function colourHistogram(img) {
  const counts = new Map()
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      const hex = pixelHex(img, x, y)
      counts.set(hex, (counts.get(hex) ?? 0) + 1)
    }
  }
  return new Map([...counts].sort((p, q) => q[1] - p[1]))
}
