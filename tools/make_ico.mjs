// Packs PNG images into one Windows icon file, in the order given: each entry a 32-bit image
// stored as PNG, its size read from the PNG's header.
// Usage: node tools/make_ico.mjs OUT.ico A.png B.png ...
import { readFileSync, writeFileSync } from 'node:fs'

const [out, ...inputs] = process.argv.slice(2)
if (!out || inputs.length === 0) {
  console.error('usage: make_ico.mjs OUT.ico PNG...')
  process.exit(2)
}
const images = inputs.map((path) => {
  const data = readFileSync(path)
  if (data.readUInt32BE(12) !== 0x49484452) throw new Error(`${path} is not a PNG`)
  return { data, width: data.readUInt32BE(16), height: data.readUInt32BE(20) }
})
const header = Buffer.alloc(6 + 16 * images.length)
header.writeUInt16LE(0, 0)
header.writeUInt16LE(1, 2) // an icon
header.writeUInt16LE(images.length, 4)
let offset = header.length
images.forEach((image, i) => {
  const at = 6 + 16 * i
  header.writeUInt8(image.width >= 256 ? 0 : image.width, at) // 0 stands for 256
  header.writeUInt8(image.height >= 256 ? 0 : image.height, at + 1)
  header.writeUInt8(0, at + 2) // no palette
  header.writeUInt8(0, at + 3)
  header.writeUInt16LE(1, at + 4) // planes
  header.writeUInt16LE(32, at + 6) // bits per pixel
  header.writeUInt32LE(image.data.length, at + 8)
  header.writeUInt32LE(offset, at + 12)
  offset += image.data.length
})
writeFileSync(out, Buffer.concat([header, ...images.map((image) => image.data)]))
