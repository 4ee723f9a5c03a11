// The Secret Service of the test session (its gnome-keyring), asked directly over D-Bus with gdbus
// (from libglib2.0-bin, which GLib's development package brings), independently of the app.
import { execFile } from 'node:child_process'

function gdbus(...args) {
  return new Promise((resolve, reject) => {
    execFile(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.secrets', ...args],
      { timeout: 5000 },
      (err, stdout, stderr) => {
        if (err)
          reject(
            new Error(
              `gdbus ${args.join(' ')}: ${err.killed ? 'no answer within 5000 ms' : stderr.trim() || err.message}`,
            ),
          )
        else resolve(stdout.trim())
      },
    )
  })
}

// GVariant text: 'single-quoted' strings, with \' and \\ escaped.
const quoted = /'((?:[^'\\]|\\.)*)'/g
const unquote = (s) => s.replace(/\\(.)/g, '$1')

/** The items whose attributes include these (e.g. { target: '…' }), each as { path, attributes }. */
export async function findSecretItems(attributes) {
  const dict = `{${Object.entries(attributes)
    .map(([k, v]) => `${JSON.stringify(k)}: ${JSON.stringify(v)}`)
    .join(', ')}}`
  const out = await gdbus(
    '--object-path',
    '/org/freedesktop/secrets',
    '--method',
    'org.freedesktop.Secret.Service.SearchItems',
    dict,
  )
  // "([objectpath '/…/1'], @ao [])": unlocked items, then locked ones.
  const paths = [...out.matchAll(/objectpath '([^']+)'/g)].map((m) => m[1])
  const items = []
  for (const path of paths) {
    const text = await gdbus(
      '--object-path',
      path,
      '--method',
      'org.freedesktop.DBus.Properties.Get',
      'org.freedesktop.Secret.Item',
      'Attributes',
    )
    const strings = [...text.matchAll(quoted)].map((m) => unquote(m[1]))
    const attrs = {}
    for (let i = 0; i + 1 < strings.length; i += 2) attrs[strings[i]] = strings[i + 1]
    items.push({ path, attributes: attrs })
  }
  return items
}

/** The process id of the test session's Secret Service (its gnome-keyring daemon). */
export function keyringPid() {
  return new Promise((resolve, reject) => {
    execFile(
      'gdbus',
      [
        'call',
        '--session',
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.GetConnectionUnixProcessID',
        'org.freedesktop.secrets',
      ],
      { timeout: 5000 },
      (err, stdout, stderr) => {
        const pid = /\(uint32 (\d+),\)/.exec(stdout)
        if (err || !pid) reject(new Error(`the keyring's process id: ${stderr.trim() || err?.message || stdout}`))
        else resolve(Number(pid[1]))
      },
    )
  })
}
