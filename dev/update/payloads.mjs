// The installers the demo update server offers, made on demand and signed with the minisign
// command line. Windows installers are stand-ins with the right leading bytes; the .deb is a real
// package built with dpkg-deb.
import { execFile } from 'node:child_process'
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { promisify } from 'node:util'
import { crc32 } from 'node:zlib'

const run = promisify(execFile)

export const DEMO_SECRET_KEY = new URL('./keys/demo.key', import.meta.url).pathname
export const DEMO_PUBLIC_KEY = new URL('./keys/demo.pub', import.meta.url).pathname

const MZ = Buffer.from('MZ')
const COMPOUND = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1])

/** `size` bytes that begin with `magic`, the rest a repeating readable filler. */
function filled(magic, size) {
  const out = Buffer.alloc(Math.max(size, magic.length))
  magic.copy(out)
  for (let i = magic.length; i < out.length; i++) out[i] = 0x41 + (i % 26)
  return out
}

/**
 * A zip archive of stored (uncompressed) entries: [{ name, data, link }]. `link` makes the entry
 * a symbolic link whose target is `data`. Names are written as given, "..", "/" and all.
 */
export function makeZip(entries) {
  const locals = []
  const centrals = []
  let offset = 0
  for (const { name, data = Buffer.alloc(0), link = false, folder = false } of entries) {
    const nameBytes = Buffer.from(name, 'utf8')
    const body = Buffer.from(data)
    const crc = crc32(body)
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4)
    local.writeUInt16LE(0x0800, 6) // names in UTF-8
    local.writeUInt16LE(0, 8) // stored
    local.writeUInt32LE(crc, 14)
    local.writeUInt32LE(body.length, 18)
    local.writeUInt32LE(body.length, 22)
    local.writeUInt16LE(nameBytes.length, 26)
    const central = Buffer.alloc(46)
    central.writeUInt32LE(0x02014b50, 0)
    central.writeUInt16LE((3 << 8) | 20, 4) // made on Unix, so the mode bits below count
    central.writeUInt16LE(20, 6)
    central.writeUInt16LE(0x0800, 8)
    central.writeUInt32LE(crc, 16)
    central.writeUInt32LE(body.length, 20)
    central.writeUInt32LE(body.length, 24)
    central.writeUInt16LE(nameBytes.length, 28)
    const mode = link ? 0o120777 : folder ? 0o040755 : 0o100755
    central.writeUInt32LE(mode * 0x10000 + (folder ? 0x10 : 0), 38)
    central.writeUInt32LE(offset, 42)
    locals.push(local, nameBytes, body)
    centrals.push(central, nameBytes)
    offset += local.length + nameBytes.length + body.length
  }
  const directory = Buffer.concat(centrals)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(directory.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, directory, end])
}

/**
 * A package that says it is TarvoLink at `version` for amd64, as a real update would; `control`
 * overrides what it says (package, version, architecture) for the tests of hostile packages.
 */
async function makeDeb(workDir, version, control = {}) {
  const fields = { package: 'tarvolink', version: version.replace(/^v+/, ''), architecture: 'amd64', ...control }
  const root = await mkdtemp(path.join(workDir, 'deb-'))
  await mkdir(path.join(root, 'DEBIAN'), { recursive: true })
  await mkdir(path.join(root, 'usr/share/doc/tarvolink-demo-update'), { recursive: true })
  await writeFile(
    path.join(root, 'DEBIAN/control'),
    [
      `Package: ${fields.package}`,
      `Version: ${fields.version}`,
      `Architecture: ${fields.architecture}`,
      'Maintainer: TarvoLink developers <dev@tarvo.invalid>',
      'Description: stand-in package for the TarvoLink update tests',
      '',
    ].join('\n'),
  )
  await writeFile(path.join(root, 'usr/share/doc/tarvolink-demo-update/README'), 'A demo update.\n')
  const out = `${root}.deb`
  await run('dpkg-deb', ['--root-owner-group', '-Zgzip', '--build', root, out])
  return readFile(out)
}

/** The payload kinds, each with the file name it is served under. */
export const KINDS = {
  zip: 'TarvoLink-setup.zip', // a setup program inside a zip
  exe: 'TarvoLink-setup.exe', // a bare NSIS-style program ("MZ")
  msi: 'TarvoLink.msi', // a compound document
  deb: 'tarvolink_amd64.deb', // a real Debian package
  pdf: 'release-notes.pdf', // signed, but no installer
  'zip-nested': 'TarvoLink-nested.zip', // the setup program only inside a folder
  'zip-slip': 'TarvoLink-slip.zip', // an entry that climbs out with ".."
  'zip-absolute': 'TarvoLink-absolute.zip', // an entry with an absolute path
  'zip-link': 'TarvoLink-link.zip', // a link that points out of the folder, then a file through it
  installer: 'TarvoLink-installer.exe', // a real installer: the file the server was started with (--installer)
}

/**
 * The bytes of one payload kind; `size` pads the bare kinds (exe, msi, pdf) to that length, and
 * `installerFile` is the file the installer kind serves as it is.
 */
export async function makePayload(kind, { version, size, workDir, deb, installerFile }) {
  const setup = filled(MZ, 4096)
  switch (kind) {
    case 'installer':
      if (!installerFile) throw new Error('the installer payload needs the server started with --installer FILE')
      return readFile(installerFile)
    case 'exe':
      return filled(MZ, size ?? 4096)
    case 'msi':
      return filled(COMPOUND, size ?? 4096)
    case 'pdf':
      return filled(Buffer.from('%PDF-1.4\n'), size ?? 512)
    case 'zip':
      return makeZip([
        { name: 'TarvoLink-setup.exe', data: setup },
        { name: 'README.txt', data: 'Run the setup.\n' },
      ])
    case 'zip-nested':
      return makeZip([
        { name: 'setup/', folder: true },
        { name: 'setup/TarvoLink-setup.exe', data: setup },
      ])
    case 'zip-slip':
      return makeZip([
        { name: '../tarvolink-zip-slip.exe', data: setup },
        { name: 'TarvoLink-setup.exe', data: setup },
      ])
    case 'zip-absolute':
      return makeZip([
        { name: '/tmp/tarvolink-zip-absolute.exe', data: setup },
        { name: 'TarvoLink-setup.exe', data: setup },
      ])
    case 'zip-link':
      return makeZip([
        { name: 'escape', data: '/tmp', link: true },
        { name: 'escape/tarvolink-zip-link.exe', data: setup },
        { name: 'TarvoLink-setup.exe', data: setup },
      ])
    case 'deb':
      return makeDeb(workDir, version, deb)
    default:
      throw new Error(`unknown payload kind ${kind}`)
  }
}

/** Makes a fresh minisign key pair without a password in `dir`; resolves to the secret key's path. */
export async function makeKeyPair(dir, name) {
  const secret = path.join(dir, `${name}.key`)
  await run('minisign', ['-G', '-f', '-W', '-p', path.join(dir, `${name}.pub`), '-s', secret])
  return secret
}

/**
 * Signs `file` with the minisign command line: "ED" (prehashed) or "Ed" (legacy). Resolves to the
 * signature file's text.
 */
export async function sign(file, { secretKey = DEMO_SECRET_KEY, algorithm = 'ED', trustedComment } = {}) {
  const sigFile = `${file}.${algorithm === 'Ed' ? 'legacy' : 'prehashed'}.${path.basename(secretKey)}.minisig`
  const args = ['-S', '-s', secretKey, '-m', file, '-x', sigFile]
  if (algorithm === 'Ed') args.push('-l')
  else if (algorithm !== 'ED') throw new Error(`unknown signature algorithm ${algorithm}`)
  if (trustedComment !== undefined) args.push('-t', trustedComment)
  await run('minisign', args)
  return readFile(sigFile, 'utf8')
}
