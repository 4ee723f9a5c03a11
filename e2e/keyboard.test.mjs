// The keyboard and the try-out tools in the real window, with real key presses from the X server:
// the shortcuts, where the focus goes, the tab keys, a reply's facts, a call copied as a curl
// command and run in a shell against the demo gateway, and the gateway's word on the saved key.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { describe, test } from 'node:test'
import { launchDrivenApp } from './lib/app.mjs'
import { systemClipboardText } from './lib/clipboard.mjs'
import { gatewayAndApp, withDemoKey } from './lib/gateway-and-app.mjs'
import { requireTestSession } from './lib/session.mjs'
import { waitFor } from './lib/wait.mjs'
import { focusWindow, pressKey, waitForWindow } from './lib/x11.mjs'

requireTestSession()

const DEMO_KEY = 'tvk_live_demo_7f3a9c2e5b8d4f10'
const UNKNOWN_KEY = 'tvk_live_unknown_000000000000000'

/** Where the focus is, in words a test can compare. */
function focused(session) {
  return session.execute(() => {
    const e = document.activeElement
    if (e === null || e === document.body) return 'body'
    return `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}: ${(e.getAttribute('aria-label') ?? e.textContent).trim().slice(0, 40)}`
  })
}

function waitFocused(session, wanted, what) {
  return session.waitForScript(
    (selector) => document.activeElement?.matches(selector) || null,
    { timeout: 10_000, what },
    wanted,
  )
}

const heading = (session) => session.execute(() => document.querySelector('main h1')?.textContent ?? null)

/** A real key press into the application's window, which first gets the keyboard focus. */
async function press(keys) {
  await focusWindow(await waitForWindow())
  for (const key of keys) await pressKey(key)
}

/** Opens the API titled `title` from the marketplace. */
async function openApi(session, title) {
  await press(['ctrl+1'])
  await (await session.waitForText('main .grid > button h2', title)).click()
  await session.waitForText('main h1', title)
}

/** Opens the API titled `title` from the marketplace and expands its row for `path`. */
async function openRow(session, title, path) {
  await openApi(session, title)
  await (await session.waitForText('main button[aria-expanded] span', path)).click()
  await session.waitForText('main button[data-send]', 'Send request')
}

/** The reply as the page shows it, once a call has ended with one. */
function reply(session) {
  return session.waitForScript(
    () => {
      const send = document.querySelector('main button[data-send]')
      const status = Array.from(document.querySelectorAll('main span')).find((s) => s.textContent.startsWith('status '))
      if (send?.disabled || !status) return null
      // A JSON reply shows as a tree: its text is a press away.
      const text = Array.from(document.querySelectorAll('main button[aria-pressed="false"]')).find(
        (b) => b.textContent === 'Text',
      )
      if (text) {
        text.click()
        return null
      }
      return {
        status: status.textContent,
        announced: document.querySelector('main [role="status"]')?.textContent ?? null,
        facts: document.querySelector('[data-reply-facts]')?.textContent ?? null,
        body: document.querySelector('main pre')?.textContent ?? null,
      }
    },
    { timeout: 10_000, what: 'a reply' },
  )
}

/** Runs a command line in a POSIX shell with `env`; resolves with its output. */
function shell(line, env) {
  return new Promise((resolve, reject) => {
    execFile('/bin/sh', ['-c', line], { env: { PATH: '/usr/bin:/bin', ...env }, timeout: 10_000 }, (err, stdout) =>
      err ? reject(err) : resolve(stdout),
    )
  })
}

describe('the keyboard and the try-out tools in the real window', { timeout: 180_000 }, () => {
  const { gateway, driven } = gatewayAndApp(withDemoKey)

  test('Ctrl+1/2/3 show the views; Ctrl+K and "/" go to the search field, "/" typed nowhere', async () => {
    const { session } = await driven.get()
    await press(['ctrl+3'])
    await session.waitForText('main h1', 'Settings')
    await press(['ctrl+2'])
    await session.waitForScript(() => !document.querySelector('main input[type="password"]'), {
      what: 'the status view',
    })
    await press(['ctrl+k'])
    await waitFocused(session, '#marketplace-search', 'the search field after Ctrl+K')
    assert.equal(await heading(session), 'Marketplace')

    await session.execute(() => document.activeElement.blur())
    await press(['slash'])
    await waitFocused(session, '#marketplace-search', 'the search field after "/"')
    assert.equal(await session.execute(() => document.activeElement.value), '')
    // In the field "/" is a character like any other.
    await press(['slash'])
    assert.equal(await session.execute(() => document.activeElement.value), '/')
    await press(['BackSpace'])
  })

  test('an API from the keyboard: its heading, the tab keys, Enter and Ctrl+Enter send, Esc and Alt+Left go back', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await openApi(session, 'HTTP Echo')
    await waitFocused(session, 'main h1', 'the heading of the opened API')
    assert.equal(await focused(session), 'h1: HTTP Echo')
    await (await session.waitForText('main button[aria-expanded] span', '/anything')).click()

    // Enter in a parameter field sends; the status line is announced politely.
    await (await session.waitForElement('main label input')).click()
    await gw.clearRequests()
    await press(['Return'])
    const first = await reply(session)
    assert.equal(first.status, 'status 200 · application/json')
    assert.equal(first.announced, 'Reply: status 200 · application/json')
    assert.match(first.facts, /^\d+ ms · \d+ B$/)
    assert.equal((await gw.requests()).filter((r) => r.method === 'GET' && r.url.startsWith('/v1/call/')).length, 1)

    // Send pressed from the keyboard keeps the focus once the button is back.
    await session.execute(() => document.querySelector('main button[data-send]').focus())
    await press(['Return'])
    await waitFocused(session, 'main button[data-send]:not(:disabled)', 'the send button again')
    await reply(session)

    // Ctrl+Enter from the row's header sends too.
    await session.execute(() => document.querySelector('main button[aria-expanded="true"]').focus())
    await gw.clearRequests()
    await press(['ctrl+Return'])
    await gw.waitForRequest((r) => r.url.startsWith('/v1/call/http-echo/echo'), { what: 'the call of Ctrl+Enter' })

    // The reply's tools are reached with Tab, after its folded headers: the search first, and
    // from the search, Enter steps through the matches.
    await reply(session)
    await session.execute(() => document.querySelector('[data-reply-headers] summary').focus())
    await press(['Tab'])
    await waitFocused(session, 'main input[type="search"]', 'the reply search after Tab')

    // Esc collapses the row and leaves the focus on its header; Esc again goes back.
    await press(['Escape'])
    await waitFocused(session, 'main button[aria-expanded="false"]', 'the collapsed row header')
    await press(['Escape'])
    await session.waitForText('main h1', 'Marketplace')

    // The tabs: arrows, Home and End.
    await (await session.waitForText('main .grid > button h2', 'HTTP Echo')).click()
    await session.waitForText('main h1', 'HTTP Echo')
    await session.execute(() => document.querySelector('[role="tab"]').focus())
    const tabs = []
    for (const key of ['Right', 'Right', 'Left', 'End', 'Home']) {
      await press([key])
      tabs.push(
        await session.execute(
          () => document.activeElement.textContent + ':' + document.activeElement.getAttribute('aria-selected'),
        ),
      )
    }
    assert.deepEqual(tabs, ['sdk:true', 'endpoints:true', 'sdk:true', 'sdk:true', 'endpoints:true'])

    await press(['alt+Left'])
    await session.waitForText('main h1', 'Marketplace')
  })

  test('Esc cancels a running call and keeps the form; the next Esc collapses the row, the one after goes back', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await gw.fail({ prefix: '/v1/call/', hang: true })
    try {
      await openRow(session, 'HTTP Echo', '/anything')
      const field = await session.waitForElement('main label input')
      await field.click()
      await session.execute((input) => input.select(), field)
      await field.type('kept as typed')
      await press(['Return'])
      await session.waitForText('main button[data-send]', 'Sending…')
      await press(['Escape'])
      await session.waitForText('main [role="alert"]', 'The request was cancelled.')
      assert.equal(await heading(session), 'HTTP Echo')
      assert.equal(await session.execute(() => document.querySelector('main label input').value), 'kept as typed')

      await press(['Escape'])
      await waitFocused(session, 'main button[aria-expanded="false"]', 'the collapsed row header')
      await press(['Escape'])
      await session.waitForText('main h1', 'Marketplace')
    } finally {
      await gw.reset()
    }
  })

  test('the SDK snippet is reached with Tab and scrolls from the keyboard', async () => {
    const { session } = await driven.get()
    await openApi(session, 'Weather Now')
    await (await session.waitForText('[role="tab"]', 'sdk')).click()
    await (await session.waitForText('main button.badge', 'go')).click()
    await session.waitForScript(
      () => document.querySelector('main pre')?.textContent.includes('package main') || null,
      {
        what: 'the Go snippet',
      },
    )
    await session.execute(() =>
      Array.from(document.querySelectorAll('main button'))
        .find((b) => b.textContent === 'Copy')
        .focus(),
    )
    await press(['Tab'])
    await waitFocused(session, 'main pre[role="region"]', 'the snippet after Tab')
    assert.equal(await session.execute(() => document.activeElement.scrollTop), 0)
    await press(['Next'])
    await session.waitForScript(() => document.activeElement.scrollTop > 0 || null, {
      what: 'the snippet to scroll on Page Down',
    })
  })

  test('the reply lists the headers the gateway exposes, folded', async () => {
    const { session } = await driven.get()
    await openRow(session, 'HTTP Echo', '/anything')
    await (await session.waitForText('main button[data-send]', 'Send request')).click()
    await reply(session)
    const closed = await session.execute(() => document.querySelector('[data-reply-headers]').open)
    assert.equal(closed, false)
    await (await session.waitForElement('[data-reply-headers] summary')).click()
    const names = await session.execute(() =>
      Array.from(document.querySelectorAll('[data-reply-headers] dt'), (dt) => dt.textContent).sort(),
    )
    // What the gateway exposes, and nothing the engine keeps from the page (Vary, CORS headers).
    assert.deepEqual(names, ['content-length', 'content-type', 'date', 'x-request-id'])
  })

  test('"Copy as cURL" copies a command that makes the same call in a shell, the key from $TARVO_KEY unless Shift', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await openRow(session, 'HTTP Echo', '/anything')
    const hostile = `it's "$HOME" \`id\` $(id) ; &`
    const message = await session.waitForElement('main label input')
    await message.clear()
    await message.type(hostile)
    await (await session.waitForText('main button[data-send]', 'Send request')).click()
    const shown = await reply(session)

    await (await session.waitForText('main button', 'Copy as cURL')).click()
    const command = await systemClipboardText()
    assert.ok(!command.includes(DEMO_KEY), command)
    assert.match(command, /"x-tarvo-key: \$TARVO_KEY"/)
    const viaShell = await shell(command, { TARVO_KEY: DEMO_KEY, HOME: '/nowhere' })
    assert.deepEqual(JSON.parse(viaShell), JSON.parse(shown.body))

    // Held Shift writes the key itself in.
    const copy = await session.waitForText('main button', 'Copy as cURL')
    await session.actions([
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: '\uE008' },
          { type: 'pause' },
          { type: 'pause' },
          { type: 'keyUp', value: '\uE008' },
        ],
      },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: copy.toJSON(), x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ])
    await session.waitForScript(
      () => Array.from(document.querySelectorAll('main button')).some((b) => b.textContent === 'Copied') || null,
      { what: 'the copy to be confirmed' },
    )
    const withKey = await systemClipboardText()
    assert.ok(withKey.includes(`'x-tarvo-key: ${DEMO_KEY}'`), withKey)
    assert.deepEqual(JSON.parse(await shell(withKey, {})), JSON.parse(shown.body))

    // From the keyboard alike: Enter copies with $TARVO_KEY, Shift+Enter with the key (each time
    // the clipboard held the other form before).
    for (const [key, expected] of [
      ['Return', '"x-tarvo-key: $TARVO_KEY"'],
      ['shift+Return', `'x-tarvo-key: ${DEMO_KEY}'`],
    ]) {
      await session.execute((button) => button.focus(), await session.waitForText('main button', 'Copy as cURL'))
      await press([key])
      await waitFor(async () => (await systemClipboardText())?.includes(expected) || null, {
        what: `the command copied by ${key}`,
      })
      await session.waitForText('main button', 'Copy as cURL')
    }
  })

  test('the gateway refusing a saved key is told in the sidebar and in settings; a failed check says nothing', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    const refused = () =>
      session.execute(() =>
        Array.from(document.querySelectorAll('aside p, main p'))
          .filter((p) => /^The gateway (refused|accepts) this key$/.test(p.textContent))
          .map((p) => `${p.closest('aside') ? 'sidebar' : 'settings'}: ${p.textContent}`),
      )
    const save = async (key) => {
      const field = await session.waitForElement('#settings-key')
      await field.clear()
      await field.type(key)
      await gw.clearRequests()
      await (await session.waitForText('main button', 'Save key')).click()
      await gw.waitForRequest((r) => r.url === '/v1/keys', { what: 'the key check after saving' })
    }

    await press(['ctrl+3'])
    await save(UNKNOWN_KEY)
    await session.waitForScript(
      () => document.querySelector('aside')?.textContent.includes('The gateway refused this key') || null,
      { what: 'the refusal in the sidebar' },
    )
    assert.deepEqual(await refused(), [
      'sidebar: The gateway refused this key',
      'settings: The gateway refused this key',
    ])
    // The box says so too, instead of "Key connected", and leads to Settings.
    assert.match(await session.execute(() => document.querySelector('aside').textContent), /● Key refused/)
    assert.doesNotMatch(await session.execute(() => document.querySelector('aside').textContent), /Key connected/)

    await gw.fail({ path: '/v1/keys', drop: true })
    await save(DEMO_KEY)
    await session.waitForScript(() => !document.querySelector('aside').textContent.includes('refused') || null, {
      what: 'the refusal to go',
    })
    assert.deepEqual(await refused(), [])

    await gw.reset()
    await save(DEMO_KEY)
    await session.waitForScript(
      () => document.querySelector('main')?.textContent.includes('accepts this key') || null,
      {
        what: 'the key accepted',
      },
    )
    assert.deepEqual(await refused(), ['settings: The gateway accepts this key'])

    // A call that the gateway answers with 401 tells the box the same, until the key is saved again.
    await gw.fail({ prefix: '/v1/call/', status: 401 })
    try {
      await openRow(session, 'HTTP Echo', '/anything')
      await (await session.waitForText('main button[data-send]', 'Send request')).click()
      await session.waitForScript(
        () => document.querySelector('aside')?.textContent.includes('● Key refused') || null,
        {
          what: 'the refusal of the call in the sidebar',
        },
      )
      await (await session.waitForText('aside button', 'Check it in Settings →')).click()
      await session.waitForText('main h1', 'Settings')
    } finally {
      await gw.reset()
    }
    await save(DEMO_KEY)
    await session.waitForText('aside span', '● Key connected')
  })
})

/**
 * The focused element's ring as drawn (an outline of 2 px or more, or for a text field a border in
 * the accent) and the boxes that cut it, the view's edges included. A ring that a clipping
 * ancestor (overflow other than visible) cuts is partly or wholly invisible.
 */
function focusRing(session) {
  return session.execute(() => {
    const e = document.activeElement
    if (e === null || e === document.body) return null
    const style = getComputedStyle(e)
    // Text fields show their focus by a border in the accent instead of a ring.
    const probe = document.body.appendChild(document.createElement('span'))
    probe.style.color = 'var(--color-primary)'
    const primary = getComputedStyle(probe).color
    probe.remove()
    const bordered = style.borderTopStyle !== 'none' && style.borderTopColor === primary
    const width = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth)
    const grow = width + (parseFloat(style.outlineOffset) || 0)
    const r = e.getBoundingClientRect()
    const ring = { left: r.left - grow, top: r.top - grow, right: r.right + grow, bottom: r.bottom + grow }
    const boxes = [{ name: 'the view', left: 0, top: 0, right: innerWidth, bottom: innerHeight }]
    for (let a = e.parentElement; a !== null; a = a.parentElement) {
      const s = getComputedStyle(a)
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue
      const b = a.getBoundingClientRect()
      const left = b.left + a.clientLeft
      const top = b.top + a.clientTop
      boxes.push({
        name: `${a.tagName.toLowerCase()}.${a.className}`,
        left,
        top,
        right: left + a.clientWidth,
        bottom: top + a.clientHeight,
      })
    }
    const cut = boxes.filter(
      (b) =>
        ring.left < b.left - 0.5 ||
        ring.top < b.top - 0.5 ||
        ring.right > b.right + 0.5 ||
        ring.bottom > b.bottom + 0.5,
    )
    const label = `${e.tagName.toLowerCase()} "${(e.getAttribute('aria-label') ?? e.textContent ?? '').trim().slice(0, 30)}"`
    return {
      label,
      shown: width >= 2 ? `${width}px ring` : bordered ? 'accent border' : null,
      cut: cut.map((b) => b.name.slice(0, 40)),
    }
  })
}

describe('focus you can see', { timeout: 240_000 }, () => {
  const { driven } = gatewayAndApp(withDemoKey)

  // Up to this many Tab presses a view: more than a view has controls before its cards repeat.
  const PRESSES = 40

  test('every element Tab reaches shows its whole focus ring, in every view', async () => {
    const { session } = await driven.get()
    const hidden = []
    const walk = async (view) => {
      await session.execute(() => document.activeElement?.blur())
      for (let i = 0; i < PRESSES; i += 1) {
        await press(['Tab'])
        // The focus may still be scrolling its element into view: a ring is judged once it is
        // whole, or after a few frames.
        let ring = await focusRing(session)
        for (let frame = 0; ring !== null && ring.cut.length > 0 && frame < 10; frame += 1) {
          await session.executeAsync(() => new Promise((resolve) => requestAnimationFrame(() => resolve())))
          ring = await focusRing(session)
        }
        if (ring === null) continue
        if (ring.shown === null || ring.cut.length > 0)
          hidden.push(`${view}: ${ring.label} (${ring.shown ?? 'no ring'}, cut by ${ring.cut.join(', ') || 'nothing'})`)
      }
    }
    await press(['ctrl+1'])
    await session.waitForElement('main .grid > button')
    await walk('marketplace')
    await openRow(session, 'HTTP Echo', '/anything')
    await walk('detail')
    await press(['ctrl+2'])
    await session.waitForText('main h1', 'Status')
    await walk('status')
    await press(['ctrl+3'])
    await session.waitForText('main h1', 'Settings')
    await walk('settings')
    assert.deepEqual([...new Set(hidden)], [])
  })
})

describe('closing the window from the keyboard', { timeout: 60_000 }, () => {
  for (const key of ['ctrl+q', 'ctrl+w']) {
    test(`${key} ends the application with code 0`, async () => {
      const app = await launchDrivenApp()
      try {
        await focusWindow(await waitForWindow({ pid: app.pid }))
        await pressKey(key)
        await app.child.waitExit(10_000, `the application to end after ${key}`)
        assert.equal(app.child.exit.code, 0)
      } finally {
        await app.close()
      }
    })
  }
})
