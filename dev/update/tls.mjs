// A test CA and two server certificates, made with the openssl command line on first use and kept
// in one folder. Development builds trust that folder's ca.pem (TARVO_UPDATE_CA_FILE), so the
// folder is reused while its certificates are valid: every server started meanwhile, in any test,
// serves certificates of the same CA.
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
const FILES = ['ca.pem', 'server.pem', 'server.key', 'other.pem', 'other.key']

async function openssl(cwd, ...args) {
  await run('openssl', args, { cwd })
}

async function makeCertificate(dir, name, subject, altNames) {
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
    'ca.pem',
    '-CAkey',
    'ca.key',
    '-set_serial',
    `0x${Date.now().toString(16)}${name === 'server' ? '1' : '2'}`,
    '-days',
    String(VALID_DAYS),
    '-sha256',
    '-extfile',
    `${name}.ext`,
    '-out',
    `${name}.pem`,
  )
}

async function makeAll(dir) {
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
    'ca.key',
    '-out',
    'ca.pem',
    '-days',
    String(VALID_DAYS + 1),
    '-sha256',
    '-subj',
    '/CN=TarvoLink demo update CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  )
  await makeCertificate(dir, 'server', '127.0.0.1', 'IP:127.0.0.1,IP:::1,DNS:localhost')
  await makeCertificate(dir, 'other', OTHER_HOST_NAME, `DNS:${OTHER_HOST_NAME}`)
}

async function readAll(dir) {
  const files = {}
  for (const f of FILES) files[f] = await readFile(path.join(dir, f))
  for (const f of ['ca.pem', 'server.pem', 'other.pem']) {
    const until = Date.parse(new X509Certificate(files[f]).validTo)
    if (!(until - Date.now() > RENEW_BEFORE_MS)) throw new Error(`${f} expires soon`)
  }
  return files
}

/**
 * The certificates in `dir`, made there first when missing, unreadable or about to expire.
 * Resolves to { caFile, ca, server: { cert, key }, other: { cert, key } } (PEM buffers).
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
  }
}
