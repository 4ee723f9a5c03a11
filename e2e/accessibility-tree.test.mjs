// The window as assistive technology meets it, read over AT-SPI: the application and its window
// announce the product's name, and the texts that say what a figure or a reply is reach the tree.
import assert from 'node:assert/strict'
import { after, describe, test } from 'node:test'
import { launchDrivenApp } from './lib/app.mjs'
import { ACCESSIBLE, accessibleTree, startAccessibilityBus } from './lib/atspi.mjs'
import { fixture } from './lib/fixture.mjs'
import { startGateway } from './lib/gateway.mjs'
import { requireTestSession } from './lib/session.mjs'
import { waitFor } from './lib/wait.mjs'
import { clickAt, locateViewport, pressKey, waitForWindow, windowGeometry } from './lib/x11.mjs'
import { DEMO_KEY } from '../dev/gateway/server.mjs'

requireTestSession()

/** Whether some node of the tree carries `wanted` (a string or pattern) in its name or text. */
const carries = (tree, wanted) =>
  tree.nodes.some((n) =>
    [n.name, n.text].some(
      (t) => typeof t === 'string' && (typeof wanted === 'string' ? t.includes(wanted) : wanted.test(t)),
    ),
  )

/** Clicks the first element matching `selector` that reads `text` (any, when null), once there is one. */
const clickText = (session, selector, text) =>
  session.waitForScript(
    (sel, wanted) => {
      const found = [...document.querySelectorAll(sel)].find((e) => wanted === null || e.textContent.trim() === wanted)
      if (!found) return null
      found.click()
      return true
    },
    { what: `${selector} reading ${text}` },
    selector,
    text,
  )

describe('the accessibility tree', { timeout: 180_000 }, () => {
  const gateway = fixture(
    () => startGateway(),
    (g) => g.stop(),
  )
  const bus = fixture(
    () => startAccessibilityBus(),
    (b) => b.stop(),
  )
  const app = fixture(
    async () => (await gateway.get(), await bus.get(), launchDrivenApp({ envChanges: ACCESSIBLE })),
    async (a) => {
      await a.session.executeAsync(() => window.__TARVO__.invoke('delete_key')).catch(() => {})
      await a.close()
    },
  )
  after(async () => {
    try {
      await app.release()
    } finally {
      await bus.release()
      await gateway.release()
    }
  })

  test('the application and its window are "TarvoLink", not the reverse-DNS id', async () => {
    const { pid } = await app.get()
    const tree = await waitFor(() => accessibleTree(pid), { timeout: 15_000, what: 'the application on the bus' })
    assert.equal(tree.name, 'TarvoLink')
    assert.deepEqual(
      tree.windows.map((w) => w.name),
      ['TarvoLink'],
    )
  })

  test("the status cards' labels, an API's meta line and a reply's status line are read out", async () => {
    const { pid, session } = await app.get()
    await session.executeAsync((key) => window.__TARVO__.invoke('set_key', { key }), DEMO_KEY)
    await session.execute(() => location.reload())
    await session.waitForScript(() => document.body.textContent.includes('● Key connected'), { what: 'the key' })

    await clickText(session, 'nav button', '◈Status')
    await session.waitForScript(() => document.querySelector('[data-stat="Your API calls"]'), {
      what: "the stat cards with the key's usage",
    })
    const labels = await session.execute(() =>
      [...document.querySelectorAll('[data-stat]')]
        .filter((c) => c.getClientRects().length > 0)
        .map((c) => c.dataset.stat),
    )
    const status = await waitFor(
      async () => {
        const tree = await accessibleTree(pid)
        return carries(tree, 'Every API at a glance') ? tree : null
      },
      { timeout: 15_000, what: 'the status view in the tree' },
    )
    for (const label of labels) assert.ok(carries(status, label), `the stat card label "${label}"`)

    await clickText(session, 'nav button', '◇Marketplace')
    await clickText(session, 'main .grid > button h2', 'Weather Now')
    await session.waitForScript(() => document.querySelector('main h1')?.textContent === 'Weather Now', {
      what: 'the detail',
    })
    const meta = await session.execute(
      () => document.querySelector('main h1').closest('div').parentElement.nextElementSibling.textContent,
    )
    assert.match(meta, /% uptime/)
    await clickText(session, 'main button[aria-expanded] span', '/current')
    await clickText(session, 'main button.btn-primary', 'Send request')
    const line = await session.waitForScript(
      () => [...document.querySelectorAll('main span')].find((s) => s.textContent.startsWith('status '))?.textContent,
      { timeout: 10_000, what: 'the reply' },
    )
    const detail = await waitFor(
      async () => {
        const tree = await accessibleTree(pid)
        return carries(tree, line) ? tree : null
      },
      { timeout: 15_000, what: `the reply's status line "${line}" in the tree` },
    ).catch(() => accessibleTree(pid))
    assert.ok(carries(detail, line), `the reply's status line "${line}"`)
    assert.ok(carries(detail, /% uptime/), "the API's meta line")
  })

  // The engine's menu on a picture of the page: what can work stays, what cannot (a download, a
  // new window for a blob: address) is gone.
  test('the menu on an image reply offers copying, not saving or a new window', async () => {
    const { pid, session } = await app.get()
    await session.executeAsync((key) => window.__TARVO__.invoke('set_key', { key }), DEMO_KEY)
    await session.execute(() => location.reload())
    await session.waitForScript(() => document.body.textContent.includes('● Key connected'), { what: 'the key' })
    await clickText(session, 'nav button', '◇Marketplace')
    await clickText(session, 'main .grid > button h2', 'Gradient Placeholders')
    await clickText(session, 'main button[aria-expanded] span', '/gradient/{width}x{height}.png')
    await clickText(session, 'main button.btn-primary', 'Send request')
    const middle = await session.waitForScript(
      () => {
        const img = document.querySelector('main img')
        if (!img?.complete) return null
        const r = img.getBoundingClientRect()
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }
      },
      { timeout: 10_000, what: 'the image reply' },
    )
    const win = await waitForWindow({ pid })
    const { x, y } = await windowGeometry(win)
    const origin = await locateViewport(session, { x: x + middle.x, y: y + middle.y })
    await clickAt(origin.x + middle.x, origin.y + middle.y, { button: 3 })
    const items = (tree) =>
      tree.nodes.filter((n) => n.role === 'menu item').map((n) => (n.name ?? '').replaceAll('_', ''))
    try {
      const shown = await waitFor(
        async () => {
          const found = items(await accessibleTree(pid))
          return found.length > 0 ? found : null
        },
        { timeout: 15_000, what: 'the menu in the tree' },
      )
      assert.ok(shown.includes('Copy Image'), shown.join(', '))
      assert.deepEqual(
        shown.filter((name) => /save|download|new window/i.test(name)),
        [],
      )
    } finally {
      await pressKey('Escape')
    }
  })
})
