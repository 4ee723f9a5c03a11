// The settings view in the real window: the key saved to and cleared from the session's keyring,
// the registration with Claude Desktop written to the session's configuration folder, and web
// addresses handed to a stand-in browser registered as the session's https handler.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import path from 'node:path'
import { describe, test } from 'node:test'
import { launchDrivenApp } from './lib/app.mjs'
import { invoke } from './lib/bridge.mjs'
import { registerStandInBrowser } from './lib/desktop.mjs'
import { fixture } from './lib/fixture.mjs'
import { gatewayAndApp } from './lib/gateway-and-app.mjs'
import { findSecretItems } from './lib/keyring.mjs'
import { APP_ORIGIN, artifactPath, requireTestSession, WEB_ORIGIN } from './lib/session.mjs'
import { holdsFor, sleep, waitFor } from './lib/wait.mjs'
import { TONES } from './lib/tones.mjs'
import { DEMO_KEY } from '../dev/gateway/server.mjs'

requireTestSession()

const ENTRY = `${APP_ORIGIN}/index.html`
/** The dev build's web origin, where "Get a key →" leads. */
const KEY_ITEM = { target: 'tarvo-key.tarvolink-desktop' }
const CONFIG_FILE = path.join(process.env.XDG_CONFIG_HOME ?? '', 'Claude', 'claude_desktop_config.json')
const ADDED = `Added to ${CONFIG_FILE} - restart Claude Desktop.`
// The key vault's limit is 1280 UTF-16 code units.
const TOO_LONG = "Attribute 'password' is longer than platform limit of 2560 chars"

const run = randomBytes(4).toString('hex')
const keyNamed = (name) => `tvk_live_e2e_${name}_${run}`
const serverEntry = (key) => ({ args: ['-y', 'tarvolink-mcp'], command: 'npx', env: { TARVO_KEY: key } })

// ---- the page, as a user sees it -------------------------------------------------------------

/** What the sidebar's key box says. */
const keyBox = (session) =>
  session.execute(
    () =>
      [...document.querySelectorAll('aside span, aside button')]
        .map((e) => e.textContent.trim())
        .find((t) => ['● Key connected', '● Key refused', 'Set your Tarvo key →'].includes(t)) ?? null,
  )

/** Waits for the key box to read one of `texts`. The demo gateway refuses every key but its own. */
function waitForKeyBox(session, ...texts) {
  return waitFor(async () => texts.includes(await keyBox(session)), {
    timeout: 5000,
    what: `the sidebar's key box to read "${texts.join('" or "')}"`,
  })
}

const keyField = (session) => session.find('main input[type="password"]')
const messageLine = (session) =>
  session.execute(() => document.querySelector('main [role="status"]')?.textContent ?? null)
const errorLine = (session) => session.execute(() => document.querySelector('main [role="alert"]')?.textContent ?? null)

/** Presses a button of the settings view by its text. */
async function press(session, text) {
  const button = await session.byText('main button', text)
  assert.ok(button, `no button "${text}" in the settings view`)
  await button.click()
}

/** Empties the key field with real key presses, as a user would. */
async function emptyKeyField(session) {
  const field = await keyField(session)
  await field.click()
  // Control+A, then Backspace.
  await session.actions([
    {
      type: 'key',
      id: 'keyboard',
      actions: [
        { type: 'keyDown', value: '\uE009' },
        { type: 'keyDown', value: 'a' },
        { type: 'keyUp', value: 'a' },
        { type: 'keyUp', value: '\uE009' },
        { type: 'keyDown', value: '\uE003' },
        { type: 'keyUp', value: '\uE003' },
      ],
    },
  ])
  assert.equal(await field.property('value'), '')
}

/**
 * Stores `key` (or none) through the bridge, removes the assistant's file, loads the page afresh
 * and opens the settings view from the sidebar once the frame shows what the keyring holds.
 */
async function freshSettings(session, { storedKey = null } = {}) {
  if (storedKey === null) assert.deepEqual(await invoke(session, 'delete_key'), { ok: null })
  else assert.deepEqual(await invoke(session, 'set_key', { key: storedKey }), { ok: null })
  rmSync(path.dirname(CONFIG_FILE), { recursive: true, force: true })

  await session.command('POST', '/url', { url: ENTRY })
  await session.waitForScript(() => (document.getElementById('root')?.childElementCount ?? 0) > 0, {
    timeout: 15_000,
    what: 'the page to render into #root',
  })
  await waitForKeyBox(session, ...(storedKey ? ['● Key connected', '● Key refused'] : ['Set your Tarvo key →']))
  const nav = await session.waitForText('nav button', '⚙Settings')
  await nav.click()
  await session.waitForText('main h1', 'Settings')
  return keyField(session)
}

const storedKey = async (session) => (await invoke(session, 'get_key')).ok
const readConfig = () => JSON.parse(readFileSync(CONFIG_FILE, 'utf8'))

// ---- the tests --------------------------------------------------------------------------------

describe('the settings view', { timeout: 120_000 }, () => {
  // Registered before the application starts, since GIO may keep what it read of the MIME database.
  const browser = fixture(
    () => registerStandInBrowser(),
    (b) => b.remove(),
  )
  // The page's font stylesheet comes from the gateway.
  const { gateway, driven } = gatewayAndApp({ open: launchDrivenApp, before: browser })

  test('"Save key" stores the trimmed key in the keyring and "Clear" deletes it; the sidebar follows', async () => {
    const { session } = await driven.get()
    const key = keyNamed('saved')
    const field = await freshSettings(session)
    assert.equal(await field.attribute('placeholder'), 'tvk_live_…')
    assert.equal(await session.byText('main button', 'Clear'), null, '"Clear" shows while no key is stored')

    await field.type(`  ${key}  `)
    await press(session, 'Save key')
    await session.waitForText('main button', 'Saved ✓')
    await waitForKeyBox(session, '● Key refused')
    assert.equal(await storedKey(session), key)
    assert.equal((await findSecretItems(KEY_ITEM)).length, 1)
    assert.equal(await field.property('value'), `  ${key}  `, 'the field lost the text as typed')
    await session.waitForText('main button', 'Save key', { timeout: 3000 })

    // A new page reads the key back from the keyring and fills the field with it.
    const again = await freshSettings(session, { storedKey: key })
    assert.equal(await again.property('value'), key)

    await press(session, 'Clear')
    await waitForKeyBox(session, 'Set your Tarvo key →')
    assert.equal(await storedKey(session), '')
    assert.deepEqual(await findSecretItems(KEY_ITEM), [])
    assert.equal(await again.property('value'), '')
    assert.equal(await session.byText('main button', 'Clear'), null, '"Clear" still shows after clearing')
    assert.equal(await errorLine(session), null)
  })

  test("a key the keyring refuses shows the host's error under the buttons until the next press", async () => {
    const { session } = await driven.get()
    const key = keyNamed('kept')
    const field = await freshSettings(session, { storedKey: key })
    // One unit over the limit: most of it put in at once (typing it takes half a minute), the
    // last character typed.
    await session.execute(
      (input, text) => {
        input.value = text
        input.dispatchEvent(new Event('input', { bubbles: true }))
      },
      field,
      'x'.repeat(1280),
    )
    await field.type('x')
    assert.equal((await field.property('value')).length, 1281)
    await press(session, 'Save key')
    await waitFor(async () => (await errorLine(session)) === TOO_LONG, {
      timeout: 5000,
      what: `the error line to read "${TOO_LONG}"`,
    })
    const colour = await session.execute(() => getComputedStyle(document.querySelector('main [role="alert"]')).color)
    assert.equal(colour, TONES.danger, 'the error is not in the danger colour')
    assert.equal(await session.byText('main button', 'Saved ✓'), null)
    assert.equal(await storedKey(session), key)
    await waitForKeyBox(session, '● Key refused')

    await emptyKeyField(session)
    await field.type(key)
    await press(session, 'Save key')
    await session.waitForText('main button', 'Saved ✓')
    assert.equal(await errorLine(session), null)
  })

  test('"Add to Claude Desktop" with an empty field registers the stored key', async () => {
    const { session } = await driven.get()
    const key = keyNamed('stored')
    await freshSettings(session, { storedKey: key })
    await emptyKeyField(session)
    await press(session, 'Add to Claude Desktop')

    await waitFor(async () => (await messageLine(session)) === ADDED, { timeout: 5000, what: `the message "${ADDED}"` })
    assert.deepEqual(readConfig(), { mcpServers: { tarvolink: serverEntry(key) } })
    assert.equal(statSync(CONFIG_FILE).mode & 0o777, 0o600)
    const colour = await session.execute(() => getComputedStyle(document.querySelector('main [role="status"]')).color)
    assert.equal(colour, TONES.ok, 'the message is not in the ok colour')
  })

  test('"Add to Claude Desktop" registers a typed key without storing it', async () => {
    const { session } = await driven.get()
    const old = DEMO_KEY
    const typed = keyNamed('typed')
    const field = await freshSettings(session, { storedKey: old })
    await emptyKeyField(session)
    await field.type(` ${typed} `)
    await press(session, 'Add to Claude Desktop')

    await waitFor(async () => (await messageLine(session)) === ADDED, { timeout: 5000, what: `the message "${ADDED}"` })
    assert.deepEqual(readConfig().mcpServers.tarvolink, serverEntry(typed))
    assert.equal(await storedKey(session), old)
    await waitForKeyBox(session, '● Key connected')

    // For a person to look at: a typed key, "Clear" for the stored one, the registration's message;
    // nothing focused or under the pointer.
    await session.execute(() => document.activeElement?.blur())
    await session.actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: 1150, y: 750 }],
      },
    ])
    await sleep(300)
    await session.screenshot(artifactPath('settings.png'))
  })

  test('"Add to Claude Desktop" shows the host\'s refusal when the file is not the assistant\'s JSON', async () => {
    const { session } = await driven.get()
    await freshSettings(session, { storedKey: keyNamed('refused') })
    mkdirSync(path.dirname(CONFIG_FILE), { recursive: true })
    const before = '{"mcpServers": [1, 2]}'
    writeFileSync(CONFIG_FILE, before)
    await press(session, 'Add to Claude Desktop')

    await waitFor(async () => (await messageLine(session)) === 'mcpServers is not an object', {
      timeout: 5000,
      what: 'the message "mcpServers is not an object"',
    })
    assert.equal(readFileSync(CONFIG_FILE, 'utf8'), before)
  })

  test('"Get a key →" opens the dashboard in the session\'s browser', async () => {
    const b = await browser.get()
    const { session } = await driven.get()
    await freshSettings(session)
    await press(session, 'Get a key →')
    const launch = await b.waitForLaunch(`${WEB_ORIGIN}/dashboard`)
    assert.equal(launch.argc, 1)
    // The view shows nothing of it.
    assert.equal(await messageLine(session), null)
    assert.equal(await errorLine(session), null)
  })

  test('update checks held by a server that never answers do not hold up "Get a key →"', async () => {
    const b = await browser.get()
    const { session } = await driven.get()
    // The update server's address takes connections and then says nothing, for as long as it
    // takes: more checks wait on it than the threads that open links.
    const held = []
    const silent = createServer((socket) => held.push(socket))
    await new Promise((resolve, reject) => {
      silent.once('error', reject)
      silent.listen(Number(new URL(WEB_ORIGIN).port), '127.0.0.1', resolve)
    })
    try {
      await freshSettings(session)
      await session.execute(() => {
        for (let i = 0; i < 4; i++) window.__TARVO__.invoke('update_check').catch(() => {})
      })
      await waitFor(() => held.length >= 2, { timeout: 10_000, what: 'checks waiting on the silent server' })
      const before = b.launches().length
      await press(session, 'Get a key →')
      await waitFor(() => b.launches().length > before, {
        timeout: 5000,
        what: 'the stand-in browser to be started while the checks wait',
      })
      assert.equal(b.launches().at(-1).address, `${WEB_ORIGIN}/dashboard`)
    } finally {
      for (const socket of held) socket.destroy()
      await new Promise((resolve) => silent.close(resolve))
    }
  })

  test('a link with target "_blank" goes to the browser, a link without a target stays in the view', async () => {
    const b = await browser.get()
    const { session } = await driven.get()
    await freshSettings(session)
    const blank = `${WEB_ORIGIN}/e2e/blank?run=${run}`
    const plain = `${WEB_ORIGIN}/e2e/plain?run=${run}`
    // Links as a view would draw them, an icon inside one. A listener on the window, after the
    // routing script's on the body, notes whether the click was cancelled and keeps the view
    // from navigating away.
    await session.execute(
      (blankHref, plainHref) => {
        const layer = document.createElement('div')
        layer.id = 'e2e-links'
        layer.style.cssText = 'position:fixed;left:400px;top:60px;z-index:2147483647;display:flex;gap:24px'
        layer.innerHTML =
          `<a id="e2e-blank" target="_blank" href="${blankHref}"><span id="e2e-icon">↗ blank</span></a>` +
          `<a id="e2e-plain" href="${plainHref}">plain</a>`
        document.body.append(layer)
        window.__e2eClicks = []
        window.addEventListener('click', (e) => {
          const link = e.target.closest('a')
          if (!link) return
          window.__e2eClicks.push({ link: link.id, cancelled: e.defaultPrevented })
          e.preventDefault()
        })
      },
      blank,
      plain,
    )

    await (await session.find('#e2e-plain')).click()
    await (await session.find('#e2e-icon')).click()
    const launch = await b.waitForLaunch(blank)
    assert.equal(launch.argc, 1)
    assert.deepEqual(await session.execute(() => window.__e2eClicks), [
      { link: 'e2e-plain', cancelled: false },
      { link: 'e2e-blank', cancelled: true },
    ])
    await holdsFor(() => !b.launches().some((l) => l.address === plain), {
      duration: 1000,
      what: 'the link without a target staying out of the browser',
    })
    assert.equal(await session.execute(() => location.href), ENTRY)
  })

  test('a plain link to an outside address opens in the browser and the view stays on the application', async () => {
    const b = await browser.get()
    const { session } = await driven.get()
    await freshSettings(session)
    const outside = `${WEB_ORIGIN}/e2e/outside?run=${run}`
    await session.execute((href) => {
      document.getElementById('e2e-links')?.remove()
      const layer = document.createElement('div')
      layer.id = 'e2e-links'
      layer.style.cssText = 'position:fixed;left:400px;top:60px;z-index:2147483647'
      layer.innerHTML = `<a id="e2e-outside" href="${href}">outside</a>`
      document.body.append(layer)
    }, outside)
    await (await session.find('#e2e-outside')).click()
    const launch = await b.waitForLaunch(outside)
    assert.equal(launch.argc, 1)
    await holdsFor(async () => (await session.execute(() => location.href)) === ENTRY, {
      duration: 1000,
      what: 'the view staying on the application',
    })
    await session.execute(() => document.getElementById('e2e-links')?.remove())
  })
})
