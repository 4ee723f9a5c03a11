// A test CA and two server certificates, made with the openssl command line on first use and kept
// in one folder. Development builds trust that folder's ca.pem (TARVO_UPDATE_CA_FILE), so the
// folder is reused while its certificates are valid: every server started meanwhile, in any test,
// serves certificates of the same CA. Two more certificates name the server rightly but are trusted
// by nobody: one signed by a CA of its own, whose key is thrown away, and one self-signed.
import { execFile } from 'node:child_process'
import { X509Certificate } from 'node:crypto'
import { mkdir, mkdtemp, readFile, rename, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)
const VALID_DAYS = 30
const RENEW_BEFORE_MS = 2 * 24 * 3600 * 1000
/** The name the "other host" certificate is made out to; no client asks for it. */
export const OTHER_HOST_NAME = 'update.other.invalid'
const FILES = [
  'ca.pem',
  'server.pem',
  'server.key',
  'other.pem',
  'other.key',
  'stranger.pem',
  'stranger.key',
  'self.pem',
  'self.key',
]
const CERTIFICATES = ['ca.pem', 'server.pem', 'other.pem', 'stranger.pem', 'self.pem']
const SERVER_NAMES = 'IP:127.0.0.1,IP:::1,DNS:localhost'

async function openssl(cwd, ...args) {
  await run('openssl', args, { cwd })
}

async function makeCertificate(dir, name, subject, altNames, ca = 'ca') {
  await openssl(
    dir,
    'req',
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:prime256v1',
    '-nodes',
    '-keyout',
    `${name}.key`,
    '-out',
    `${name}.csr`,
    '-subj',
    `/CN=${subject}`,
  )
  await writeFile(
    path.join(dir, `${name}.ext`),
    [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature',
      'extendedKeyUsage=serverAuth',
      `subjectAltName=${altNames}`,
      '',
    ].join('\n'),
  )
  await openssl(
    dir,
    'x509',
    '-req',
    '-in',
    `${name}.csr`,
    '-CA',
    `${ca}.pem`,
    '-CAkey',
    `${ca}.key`,
    '-set_serial',
    `0x${Date.now().toString(16)}${{ server: '1', other: '2', stranger: '3' }[name]}`,
    '-days',
    String(VALID_DAYS),
    '-sha256',
    '-extfile',
    `${name}.ext`,
    '-out',
    `${name}.pem`,
  )
}

/** A self-signed certificate `name`.pem with its key `name`.key, and the given extensions. */
async function makeSelfSigned(dir, name, subject, days, extensions) {
  await openssl(
    dir,
    'req',
    '-x509',
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:prime256v1',
    '-nodes',
    '-keyout',
    `${name}.key`,
    '-out',
    `${name}.pem`,
    '-days',
    String(days),
    '-sha256',
    '-subj',
    `/CN=${subject}`,
    ...extensions.flatMap((e) => ['-addext', e]),
  )
}

const CA_EXTENSIONS = ['basicConstraints=critical,CA:TRUE', 'keyUsage=critical,keyCertSign,cRLSign']

async function makeAll(dir) {
  await makeSelfSigned(dir, 'ca', 'TarvoLink demo update CA', VALID_DAYS + 1, CA_EXTENSIONS)
  await makeCertificate(dir, 'server', '127.0.0.1', SERVER_NAMES)
  await makeCertificate(dir, 'other', OTHER_HOST_NAME, `DNS:${OTHER_HOST_NAME}`)
  await makeSelfSigned(dir, 'stranger-ca', 'A CA nobody trusts', VALID_DAYS + 1, CA_EXTENSIONS)
  await makeCertificate(dir, 'stranger', '127.0.0.1', SERVER_NAMES, 'stranger-ca')
  await rm(path.join(dir, 'stranger-ca.key'))
  await makeSelfSigned(dir, 'self', '127.0.0.1', VALID_DAYS, [
    `subjectAltName=${SERVER_NAMES}`,
    'extendedKeyUsage=serverAuth',
  ])
}

async function readAll(dir) {
  const files = {}
  for (const f of FILES) files[f] = await readFile(path.join(dir, f))
  for (const f of CERTIFICATES) {
    const until = Date.parse(new X509Certificate(files[f]).validTo)
    if (!(until - Date.now() > RENEW_BEFORE_MS)) throw new Error(`${f} expires soon`)
  }
  return files
}

/**
 * The certificates in `dir`, made there first when missing, unreadable or about to expire.
 * Resolves to { caFile, ca, server, other, stranger, self }, each certificate as { cert, key } (PEM
 * buffers).
 */
export async function ensureCertificates(dir) {
  let files = await readAll(dir).catch(() => null)
  if (!files) {
    await mkdir(path.dirname(dir), { recursive: true })
    const fresh = await mkdtemp(`${dir}.new-`)
    try {
      await makeAll(fresh)
      // Swapped in whole, so a server starting alongside sees the old set or the new one.
      const old = `${dir}.old-${process.pid}-${Date.now()}`
      await rename(dir, old).catch(() => {})
      try {
        await rename(fresh, dir)
      } catch {
        // Another server made its set first; that one is as good.
      }
      await rm(old, { recursive: true, force: true })
    } finally {
      await rm(fresh, { recursive: true, force: true })
    }
    files = await readAll(dir)
  }
  return {
    caFile: path.join(dir, 'ca.pem'),
    ca: files['ca.pem'],
    server: { cert: files['server.pem'], key: files['server.key'] },
    other: { cert: files['other.pem'], key: files['other.key'] },
    stranger: { cert: files['stranger.pem'], key: files['stranger.key'] },
    self: { cert: files['self.pem'], key: files['self.key'] },
  }
}
