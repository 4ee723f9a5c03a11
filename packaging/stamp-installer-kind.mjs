// Stamps the installer kind into a copy of the executable: the build leaves the text
// "__TARVO_INSTALLER_KIND__:UNK" in it exactly once, and this overwrites the three letters after
// the colon. Anything else (no marker, two markers, a copy stamped already) fails, so a package
// never ships a binary that names the wrong kind or none.
//
//   node stamp-installer-kind.mjs <executable> <KIND>     KIND: NSS, MSI, DEB, RPM or APP
import { readFileSync, writeFileSync } from 'node:fs'

const KINDS = ['NSS', 'MSI', 'DEB', 'RPM', 'APP']
const PREFIX = Buffer.from('__TARVO_INSTALLER_KIND__:', 'latin1')
const UNSTAMPED = Buffer.concat([PREFIX, Buffer.from('UNK', 'latin1')])

function positions(haystack, needle) {
  const found = []
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + 1)) found.push(at)
  return found
}

export function stamp(bytes, kind) {
  if (!KINDS.includes(kind)) throw new Error(`unknown installer kind "${kind}" (one of ${KINDS.join(', ')})`)
  const markers = positions(bytes, PREFIX)
  if (markers.length !== 1) {
    throw new Error(`expected the installer-kind marker exactly once, found it ${markers.length} times`)
  }
  const [at] = markers
  if (!bytes.subarray(at, at + UNSTAMPED.length).equals(UNSTAMPED)) {
    const current = bytes.subarray(at + PREFIX.length, at + PREFIX.length + 3).toString('latin1')
    throw new Error(`the executable is stamped already (kind "${current}")`)
  }
  const out = Buffer.from(bytes)
  out.write(kind, at + PREFIX.length, 'latin1')
  return out
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [file, kind] = process.argv.slice(2)
  if (!file || !kind) {
    console.error('usage: stamp-installer-kind.mjs <executable> <KIND>')
    process.exit(2)
  }
  try {
    // Written in place: the file keeps its inode, and so its mode and owner.
    writeFileSync(file, stamp(readFileSync(file), kind))
  } catch (err) {
    console.error(`stamp-installer-kind: ${file}: ${err.message}`)
    process.exit(1)
  }
}
