// The Debian package as a user gets it: installed into a throw-away root by check-package, which
// runs this inside scripts/with-test-session with TARVO_INSTALLED_ROOT set. The package under
// test is built with the dev origins, so its page talks to the demo gateway and WebDriver may
// drive it.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import path from 'node:path'
import { after, describe, test } from 'node:test'
import { promisify } from 'node:util'
import { launchApp, openApp } from '../../e2e/lib/app.mjs'
import { fixture } from '../../e2e/lib/fixture.mjs'
import { startGateway } from '../../e2e/lib/gateway.mjs'
import { decodePng } from '../../e2e/lib/png.mjs'
import { requireTestSession } from '../../e2e/lib/session.mjs'
import { waitFor } from '../../e2e/lib/wait.mjs'
import { waitForWindow } from '../../e2e/lib/x11.mjs'

requireTestSession()
const ROOT = process.env.TARVO_INSTALLED_ROOT
if (!ROOT) throw new Error('TARVO_INSTALLED_ROOT is not set: run packaging/test/check-package')
process.env.TARVO_APP = path.join(ROOT, 'usr/bin/tarvolink')
const run = promisify(execFile)

/** The package's desktop entry: its file name without ".desktop" and its keys. */
function desktopEntry() {
  const dir = path.join(ROOT, 'usr/share/applications')
  const files = readdirSync(dir).filter((f) => f.endsWith('.desktop'))
  assert.equal(files.length, 1, `one desktop entry in ${dir}: ${files}`)
  const keys = Object.fromEntries(
    readFileSync(path.join(dir, files[0]), 'utf8')
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => l.split(/=(.*)/s, 2)),
  )
  return { id: files[0].replace(/\.desktop$/, ''), keys }
}

/** WM_CLASS and the _NET_WM_ICON images (each { width, height, argb: number[] }) of an X window. */
async function windowIdentity(id) {
  // xprop cuts a property short at 250,000 bytes unless told otherwise; the icons take about 360,000.
  const { stdout } = await run(
    'xprop',
    ['-id', String(id), '-notype', '-len', '16000000', '-f', '_NET_WM_ICON', '32c', 'WM_CLASS', '_NET_WM_ICON'],
    { maxBuffer: 64 * 1024 * 1024 },
  )
  const wmClass = [...(stdout.match(/^WM_CLASS = (.*)$/m)?.[1] ?? '').matchAll(/"([^"]*)"/g)].map((m) => m[1])
  const values = (stdout.match(/^_NET_WM_ICON = (.*)$/m)?.[1] ?? '')
    .split(',')
    .filter((v) => v.trim())
    .map(Number)
  const icons = []
  for (let at = 0; at + 2 <= values.length;) {
    const [width, height] = values.slice(at, at + 2)
    icons.push({ width, height, argb: values.slice(at + 2, at + 2 + width * height) })
    at += 2 + width * height
  }
  return { wmClass, icons }
}

/** A PNG's pixels as _NET_WM_ICON holds them: one ARGB number per pixel. */
function pngArgb(file) {
  const img = decodePng(readFileSync(file))
  assert.equal(img.channels, 4, `${file} has an alpha channel`)
  const out = []
  for (let i = 0; i < img.data.length; i += 4) {
    const [r, g, b, a] = img.data.subarray(i, i + 4)
    out.push(((a << 24) | (r << 16) | (g << 8) | b) >>> 0)
  }
  return out
}

/** Starts the installed binary without a driver and returns it with its window's identity. */
async function startAndIdentify(envChanges) {
  const app = launchApp({ envChanges })
  try {
    const id = await waitForWindow({ pid: app.pid })
    // The icon is set when the window is realised, which may be a moment after it is mapped.
    const identity = await waitFor(
      async () => {
        const seen = await windowIdentity(id)
        return seen.icons.length > 0 ? seen : null
      },
      { timeout: 5000, what: `_NET_WM_ICON on window ${id}` },
    )
    return { app, identity }
  } catch (err) {
    err.message += app.stderrTail()
    await app.stop()
    throw err
  }
}

const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]

describe('the installed package', { timeout: 90_000 }, () => {
  const gateway = fixture(
    () => startGateway(),
    (g) => g.stop(),
  )
  const started = []
  after(async () => {
    try {
      for (const app of started) await app.stop()
    } finally {
      await gateway.release()
    }
  })

  test('shows the marketplace from the demo gateway, in a window its desktop entry claims', async () => {
    await gateway.get()
    const { id, keys } = desktopEntry()
    const app = await openApp()
    started.push({ stop: () => app.close() })
    const titles = await app.session.waitForScript(
      () => {
        const found = Array.from(document.querySelectorAll('main .grid > button h2'), (h) => h.textContent)
        return found.length > 0 ? found : null
      },
      { timeout: 15_000, what: 'marketplace cards from the demo gateway' },
    )
    assert.ok(titles.length > 0)

    const window = await waitForWindow({ pid: app.pid })
    const { wmClass } = await windowIdentity(window)
    assert.equal(keys.StartupWMClass, id, 'StartupWMClass names the desktop entry')
    assert.equal(keys.Icon, id, "the entry's icon is named after it")
    assert.deepEqual(wmClass, [id, id], 'both parts of WM_CLASS match StartupWMClass')
  })

  test('takes the window icon from the icon theme by the application identifier', async () => {
    const { id } = desktopEntry()
    // A marked 48-pixel icon of that name in the user's own icon folder, which the theme
    // searches first; the other sizes come from the package's files under the root.
    const userIcons = path.join(process.env.XDG_DATA_HOME, 'icons/hicolor/48x48/apps')
    mkdirSync(userIcons, { recursive: true })
    const marked = path.join(userIcons, `${id}.png`)
    await run('convert', ['-size', '48x48', 'xc:#00ff00', `PNG32:${marked}`])
    try {
      const { app, identity } = await startAndIdentify({
        XDG_DATA_DIRS: `${path.join(ROOT, 'usr/share')}:/usr/share`,
      })
      started.push(app)
      const sizes = identity.icons.map((i) => i.width)
      for (const size of ICON_SIZES) assert.ok(sizes.includes(size), `a ${size} px icon among ${sizes}`)
      const at48 = identity.icons.find((i) => i.width === 48)
      assert.ok(
        at48.argb.every((p) => p === 0xff00ff00),
        "the 48 px icon is the theme's, not the built-in one",
      )
    } finally {
      rmSync(marked, { force: true })
    }
  })

  test('shows the built-in logo when the icon theme lacks it', async () => {
    const { id } = desktopEntry()
    // The system's folders stay (WebKit needs their GSettings schemas); they must not hold the icon.
    const system = '/usr/share'
    const installed = ICON_SIZES.map((s) => path.join(system, `icons/hicolor/${s}x${s}/apps/${id}.png`)).filter(
      existsSync,
    )
    assert.deepEqual(installed, [], 'the package is installed on this machine, so its icon theme has the icon')
    const { app, identity } = await startAndIdentify({ XDG_DATA_DIRS: system })
    started.push(app)
    assert.deepEqual(
      identity.icons.map((i) => [i.width, i.height]),
      ICON_SIZES.map((s) => [s, s]),
    )
    // The same pixels as the icons the package installs: both come from the one logo.
    for (const icon of identity.icons) {
      const installed = path.join(ROOT, `usr/share/icons/hicolor/${icon.width}x${icon.width}/apps/${id}.png`)
      assert.deepEqual(icon.argb, pngArgb(installed), `the ${icon.width} px icon matches ${installed}`)
    }
  })
})
