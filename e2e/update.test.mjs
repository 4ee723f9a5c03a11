// Self-update in the real window: the banner against the demo update server on the dev build's
// web origin (real TLS with the test CA the dev build trusts, real minisign signatures), the
// progress of a download in pieces, a signature by another key, and a .deb update whose install
// command is recorded (the dev build's stand-in for the package tool) before the application
// restarts itself with the same arguments.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, describe, test } from 'node:test'
import { launchDrivenApp } from './lib/app.mjs'
import { fixture } from './lib/fixture.mjs'
import { descendants, reap } from './lib/process.mjs'
import { appPath, requireTestSession } from './lib/session.mjs'
import { startUpdateServer } from './lib/update-server.mjs'
import { holdsFor, waitFor, withTimeout } from './lib/wait.mjs'

requireTestSession()

const run = randomBytes(4).toString('hex')
// Arguments the application ignores, so that the restarted copy can be recognised by them.
const ARGS = [`--tarvo-e2e-run=${run}`, 'an argument with spaces']
const USER_AGENT = 'tarvolink-updater/0.1.3'
const DANGER = 'rgb(217, 105, 76)'

/** Texts of the banner, read from the page: null while no bar shows. */
const banner = (session) =>
  session.execute(() => {
    const offer = [...document.querySelectorAll('span')].find((e) =>
      /^TarvoLink v.* is available\.$/.test(e.textContent),
    )
    if (!offer) return null
    const bar = offer.parentElement.parentElement
    const right = bar.lastElementChild
    const alert = bar.querySelector('[role="alert"]')
    const button = [...bar.querySelectorAll('button')].find((b) => b.textContent === 'Update now')
    return {
      offer: offer.textContent,
      right: right.textContent,
      button: Boolean(button),
      alert: alert && {
        text: alert.textContent,
        colour: getComputedStyle(alert).color,
        size: getComputedStyle(alert).fontSize,
      },
      // Where the message and the button stand: the message below the bar's row, the button on
      // one line (its height that of one line of its text plus its padding).
      layout: alert &&
        button && {
          alertBelowButton: alert.getBoundingClientRect().top >= button.getBoundingClientRect().bottom,
          alertInsideBar:
            alert.getBoundingClientRect().left >= bar.getBoundingClientRect().left &&
            alert.getBoundingClientRect().right <= bar.getBoundingClientRect().right,
          buttonLines: Math.round(
            (button.getBoundingClientRect().height - 8) / parseFloat(getComputedStyle(button).lineHeight),
          ),
        },
    }
  })

/**
 * How the process ended, as soon as it has: a restarted copy inherits its output pipes, so the
 * child's "close" (which waits for them) comes only when that copy ends too.
 */
function exitOf(child) {
  const { proc } = child
  if (proc.exitCode !== null || proc.signalCode !== null)
    return Promise.resolve({ code: proc.exitCode, signal: proc.signalCode })
  return new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })))
}

/** `pid` with its start time, as the process helpers tell processes apart; null once gone. */
function stamped(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return { pid, start: text.slice(text.lastIndexOf(')') + 2).split(' ')[19] }
  } catch {
    return null
  }
}

/** Processes running the application binary with exactly these arguments, other than `pid`. */
function copiesWith(args, exceptPid) {
  const binary = realpathSync(appPath())
  const found = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === exceptPid) continue
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== binary) continue
      const argv = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').slice(0, -1)
      if (JSON.stringify(argv.slice(1)) === JSON.stringify(args)) found.push(Number(name))
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found
}

describe('self-update in the real window', { timeout: 240_000 }, () => {
  const records = mkdtempSync(path.join(os.tmpdir(), 'tarvo-e2e-install-'))
  const server = fixture(
    () => startUpdateServer(),
    (s) => s.stop(),
  )
  const launched = fixture(
    async () => {
      await server.get()
      return launchDrivenApp({ args: ARGS, envChanges: { TARVO_INSTALL_RECORD_DIR: records } })
    },
    (app) => app.close(),
  )
  let restarted = []
  after(async () => {
    try {
      // The copy started by the restart is ours to end, with the web processes it started. It
      // holds the first copy's output pipes, so it goes first.
      for (const pid of restarted) {
        const tree = descendants(pid)
        try {
          process.kill(pid, 'SIGTERM')
        } catch {}
        await reap([stamped(pid), ...tree].filter(Boolean))
      }
      await launched.release()
    } finally {
      await server.release()
      rmSync(records, { recursive: true, force: true })
    }
  })

  /** Offers `release`, reloads the page and waits until its one update check has arrived. */
  async function pageOffered(release) {
    const srv = await server.get()
    const app = await launched.get()
    await srv.reset()
    const offered = await srv.release(release)
    await app.session.execute(() => {
      window.__tarvoOldDocument = true
      location.reload()
    })
    await waitFor(
      () =>
        app.session.execute(
          () => !window.__tarvoOldDocument && (document.getElementById('root')?.childElementCount ?? 0) > 0,
        ),
      { what: 'the reloaded page', retryErrors: true },
    )
    const check = await srv.waitForRequest((r) => r.url === '/downloads/latest.json', {
      what: "the page's update check",
    })
    return { srv, app, session: app.session, offered, check }
  }

  /** The bar once "Update now" is back with a message beside it. */
  function backWithMessage(session, what = '"Update now" with a message') {
    return waitFor(
      async () => {
        const b = await banner(session)
        return b?.button && b.alert ? b : null
      },
      { timeout: 15_000, what },
    )
  }

  async function pressUpdateNow(session) {
    const button = await waitFor(
      () =>
        session.execute(
          () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Update now') ?? null,
        ),
      { what: 'the button "Update now"' },
    )
    await button.click()
  }

  test('the bar shows for a newer version and not for an older one', async () => {
    const older = await pageOffered({ version: '0.1.2' })
    assert.equal(older.check.userAgent, USER_AGENT)
    assert.equal(older.check.accept, 'application/json')
    assert.equal(older.check.acceptEncoding, null)
    await holdsFor(async () => (await banner(older.session)) === null, { duration: 1500, what: 'no bar for 0.1.2' })

    const newer = await pageOffered({ version: '0.2.0' })
    const shown = await waitFor(() => banner(newer.session), { what: 'the update bar' })
    assert.equal(shown.offer, 'TarvoLink v0.2.0 is available.')
    assert.equal(shown.button, true)
    assert.equal(shown.alert, null)
    // The check went over TLS in the update helper: the window's process has no TLS stack of its own.
    const tls = readFileSync(`/proc/${newer.app.pid}/maps`, 'utf8').match(/\S*(libcurl|libssl|libcrypto|libgnutls)\S*/)
    assert.equal(tls, null, 'a TLS library in the window process')
  })

  test('"Update now" on 300 bytes in three pieces shows 33, 67 and 100 percent', async () => {
    const { srv, session, offered } = await pageOffered({ version: '0.2.0', shape: 'flat', payload: 'exe', size: 300 })
    await srv.fail({ path: new URL(offered.payloadUrl).pathname, pieces: 3, pieceDelayMs: 700 })
    await waitFor(() => banner(session), { what: 'the update bar' })
    // Every text the right end of the bar takes, as the page draws it.
    await session.execute(() => {
      const right = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Update now').parentElement
      window.__tarvoSeen = []
      new MutationObserver(() => window.__tarvoSeen.push(right.textContent)).observe(right, {
        subtree: true,
        childList: true,
        characterData: true,
      })
    })
    await pressUpdateNow(session)
    const back = await backWithMessage(session, '"Update now" to come back after the download')

    const seen = await session.execute(() => window.__tarvoSeen)
    const percents = [...new Set(seen.map((t) => /^Downloading… (\d+)%$/.exec(t)?.[1]).filter(Boolean))].map(Number)
    assert.deepEqual(percents, [0, 33, 67, 100])
    // On Linux the host answers once the install step is over: "Installing…" until then, and no
    // "Restarting…" for an install that is then refused.
    assert.ok(seen.includes('Installing…'), `"Installing…" after the download: ${JSON.stringify(seen)}`)
    assert.ok(!seen.includes('Restarting…'), `no "Restarting…" before a refusal: ${JSON.stringify(seen)}`)
    // A Windows installer is verified, then refused on Linux; the host keeps running.
    assert.match(back.alert.text, /^This update is a Windows installer \(NSIS\)/)
    // The long message wraps below the bar's row and leaves "Update now" on one line.
    assert.deepEqual(back.layout, { alertBelowButton: true, alertInsideBar: true, buttonLines: 1 })
    assert.equal(readdirSync(records).length, 0, 'no installation was run')
  })

  test('a signature by another key brings back "Update now" with the message in danger at 12 px', async () => {
    const { session } = await pageOffered({ version: '0.2.0', payload: 'deb', signer: 'other' })
    await pressUpdateNow(session)
    const back = await backWithMessage(session)
    assert.deepEqual(back.alert, {
      text: 'The signature was created with a different key than the one provided',
      colour: DANGER,
      size: '12px',
    })
    assert.equal(readdirSync(records).length, 0, 'nothing was installed')

    // The next press takes the message away.
    await pressUpdateNow(session)
    await waitFor(async () => (await banner(session))?.alert === null, { what: 'the message to go at the next press' })
  })

  test('a signed package that is another program is refused before anything runs', async () => {
    const { session } = await pageOffered({ version: '0.2.0', payload: 'deb', deb: { package: 'bash' } })
    await pressUpdateNow(session)
    const back = await backWithMessage(session)
    assert.equal(
      back.alert.text,
      'the update package was refused: it is the package `bash`, not `tarvolink`; nothing was installed',
    )
    assert.equal(readdirSync(records).length, 0, 'nothing was installed')
  })

  test('a .deb update runs the install command, then the application restarts with the same arguments', async () => {
    const { srv, app, session, offered } = await pageOffered({ version: '0.2.0', payload: 'deb' })
    const payload = await srv.download(offered.payloadUrl)
    await pressUpdateNow(session)

    const exit = await withTimeout(exitOf(app.child), 20_000, 'the application to end for its restart')
    assert.deepEqual(exit, { code: 0, signal: null })

    const [record] = readdirSync(records).filter((f) => f.endsWith('.cmd'))
    assert.ok(record, 'the install command was run')
    const argv = readFileSync(path.join(records, record), 'utf8').split('\0').slice(0, -1)
    // The install step that runs as root, given the package's signature as the manifest has it
    // (it checks it again itself) and the package itself on its standard input: no file of the
    // user's stands in between.
    assert.deepEqual(argv, [
      'pkexec',
      path.join(path.dirname(realpathSync(appPath())), 'tarvolink-install-update'),
      offered.manifest.platforms['linux-x86_64'].signature,
    ])
    const handed = readFileSync(path.join(records, record.replace(/\.cmd$/, '.in')))
    assert.ok(handed.equals(payload), 'the verified package, as served, was handed over')

    restarted = await waitFor(
      () => {
        const found = copiesWith(ARGS, app.pid)
        return found.length ? found : null
      },
      { timeout: 10_000, what: 'a new copy of the application with the same arguments' },
    )
    assert.equal(restarted.length, 1)
  })
})
