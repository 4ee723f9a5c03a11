// Stand-ins for the desktop's own programs in the throw-away test session: a "browser" registered
// as the handler for web addresses in the session's XDG folders, which records every address it is
// started with instead of showing it.
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { requireTestSession } from './session.mjs'
import { waitFor } from './wait.mjs'

const HANDLER_ID = 'tarvo-e2e-browser.desktop'

/** Writes a whole file by renaming, so that nobody reads half of it. */
function putFile(file, text, mode = 0o600) {
  mkdirSync(path.dirname(file), { recursive: true })
  const temp = `${file}.part${process.pid}`
  writeFileSync(temp, text, { mode })
  chmodSync(temp, mode)
  renameSync(temp, file)
}

/**
 * A mimeapps.list text with `defaults` ([type, desktop id] pairs) as the default applications of
 * their types, whatever the text named for them before; everything else is kept.
 */
function withDefaults(text, defaults) {
  const types = new Set(defaults.map(([type]) => type))
  const ours = defaults.map(([type, id]) => `${type}=${id}`)
  const lines = text.split('\n').filter((line, i, all) => line !== '' || i < all.length - 1)
  const out = []
  let group = null
  let placed = false
  for (const line of lines) {
    const header = /^\[(.*)\]\s*$/.exec(line)
    if (header) {
      group = header[1]
      out.push(line)
      if (group === 'Default Applications' && !placed) {
        out.push(...ours)
        placed = true
      }
      continue
    }
    const key = line.split('=')[0].trim()
    if (group === 'Default Applications' && types.has(key)) continue
    out.push(line)
  }
  if (!placed) out.push('[Default Applications]', ...ours)
  return `${out.join('\n')}\n`
}

function sessionFolder(name) {
  const value = process.env[name]
  if (!value || !path.isAbsolute(value))
    throw new Error(`${name} is not an absolute path: not inside scripts/with-test-session`)
  return value
}

/**
 * Registers the stand-in browser as the session's default handler for `schemes` (a desktop entry in
 * $XDG_DATA_HOME/applications and the defaults in $XDG_CONFIG_HOME/mimeapps.list). Register it
 * before the application starts: GIO may keep what it read of the MIME database.
 *
 * Returns { launches(), waitForLaunch(address), remove() }. Each launch is { argc, address }: the
 * number of arguments the browser got and its first one.
 */
export function registerStandInBrowser({ schemes = ['http', 'https'] } = {}) {
  requireTestSession()
  const root = sessionFolder('TARVO_SESSION_ROOT')
  const records = path.join(root, 'e2e-browser-launches')
  const script = path.join(root, 'e2e-stand-ins', 'browser')
  const entry = path.join(sessionFolder('XDG_DATA_HOME'), 'applications', HANDLER_ID)
  const mimeapps = path.join(sessionFolder('XDG_CONFIG_HOME'), 'mimeapps.list')
  const previousMimeapps = existsSync(mimeapps) ? readFileSync(mimeapps, 'utf8') : null

  rmSync(records, { recursive: true, force: true })
  mkdirSync(records, { recursive: true })
  // One record per start, named by the shell's PID and complete once it has its .rec name.
  putFile(
    script,
    '#!/bin/sh\n' +
      `f='${records}'/$$\n` +
      '{ printf \'%s\\n\' "$#"; printf \'%s\' "$1"; } > "$f.part" && mv "$f.part" "$f.rec"\n',
    0o700,
  )
  putFile(
    entry,
    '[Desktop Entry]\nType=Application\nName=Stand-in browser\n' +
      `Exec=${script} %u\nMimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\nNoDisplay=true\n`,
  )
  putFile(
    mimeapps,
    withDefaults(
      previousMimeapps ?? '',
      schemes.map((s) => [`x-scheme-handler/${s}`, HANDLER_ID]),
    ),
  )

  const launches = () =>
    readdirSync(records)
      .filter((name) => name.endsWith('.rec'))
      .map((name) => {
        const text = readFileSync(path.join(records, name), 'utf8')
        const cut = text.indexOf('\n')
        return { argc: Number(text.slice(0, cut)), address: text.slice(cut + 1) }
      })

  return {
    records,
    launches,
    /** Waits until the browser has been started with `address`; returns that launch. */
    async waitForLaunch(address, { timeout = 5000 } = {}) {
      try {
        return await waitFor(() => launches().find((l) => l.address === address), {
          timeout,
          what: `the stand-in browser to be started with ${address}`,
        })
      } catch (err) {
        err.message += `; it was started with ${JSON.stringify(launches().map((l) => l.address))}`
        throw err
      }
    },
    /** Takes the registration back out; the records stay for a look after the run. */
    remove() {
      rmSync(entry, { force: true })
      if (previousMimeapps === null) rmSync(mimeapps, { force: true })
      else putFile(mimeapps, previousMimeapps)
    },
  }
}
