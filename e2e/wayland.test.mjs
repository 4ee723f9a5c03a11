// The window under Wayland, on a headless weston whose output reports the physical sizes real
// setups report: none (virtual monitors, VMs, remote desktops), weston's own headless 1 px per mm
// (25 DPI) and a 14" 1080p panel (157 DPI). Whatever the output says, a CSS pixel is one of the
// compositor's logical pixels; the compositor's own scale factor still applies.
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import { after, describe, test } from 'node:test'
import { launchDrivenApp } from './lib/app.mjs'
import { fixture } from './lib/fixture.mjs'
import { startGateway } from './lib/gateway.mjs'
import { settlePaint } from './lib/screenshots.mjs'
import { artifactPath, REPO_DIR, requireTestSession } from './lib/session.mjs'
import { waitFor } from './lib/wait.mjs'
import { startWeston } from './lib/weston.mjs'

requireTestSession()

// The app id the program gives itself is the desktop entry's name (packaging/desktop-entry.in,
// installed as <app id>.desktop), so the compositor matches the window with the entry.
const APP_ID = /^set\(TARVO_APP_IDENTIFIER "([^"]+)"/m.exec(readFileSync(`${REPO_DIR}/CMakeLists.txt`, 'utf8'))?.[1]

const OUTPUTS = [
  { name: 'an output reporting no physical size', mm: [0, 0] },
  { name: "weston's headless output (25 DPI)", mm: [1920, 1080] },
  { name: 'a 14" 1080p panel (157 DPI)', mm: [310, 174] },
]

const viewport = (session) => session.execute(() => [innerWidth, innerHeight, devicePixelRatio])

// The cards as the compositor shows them, not only as the layout places them: somewhere on the
// output the card colour fills every visible card's edges, at the places and distances the layout
// gives in CSS pixels (one to one at scale 1), with the page's own colour between them. A page
// drawn at another scale, or not drawn at all, has no such place.
async function assertCardsOnScreen(session, weston, name) {
  await settlePaint(session)
  const page = await session.execute(() => {
    const card = document.querySelector('.card')
    // The card's colour is translucent: what shows is that colour over the first opaque
    // background beneath it.
    const layers = []
    for (let el = card; el; el = el.parentElement) {
      const [r, g, b, a = 1] = getComputedStyle(el)
        .backgroundColor.match(/[\d.]+/g)
        .map(Number)
      if (a > 0) layers.push([r, g, b, a])
      if (a === 1) break
    }
    const colour = layers.reduceRight(
      (under, [r, g, b, a]) => [r, g, b].map((c, i) => c * a + under[i] * (1 - a)),
      [0, 0, 0],
    )
    return {
      cards: [...document.querySelectorAll('.card')]
        .map((c) => c.getBoundingClientRect().toJSON())
        .filter((r) => r.bottom <= innerHeight && r.right <= innerWidth),
      colour,
    }
  })
  assert.ok(page.cards.length >= 4, `${page.cards.length} cards in full view`)
  const shot = await weston.screenshot()
  writeFileSync(artifactPath(name), shot.png)

  // Probes at the middle of each card's edges: 4 px inside, and 4 px beyond.
  const probes = (d) =>
    page.cards.flatMap((r) => {
      const [mx, my] = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]
      return [
        [Math.round(r.left) + d, my],
        [Math.round(r.right) - 1 - d, my],
        [mx, Math.round(r.top) + d],
        [mx, Math.round(r.bottom) - 1 - d],
      ]
    })
  const [inside, outside] = [probes(4), probes(-4)]
  const isCard = (x, y) => {
    if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) return false
    const at = (y * shot.width + x) * shot.channels
    return [0, 1, 2].every((k) => Math.abs(shot.data[at + k] - page.colour[k]) <= 1)
  }
  const origins = []
  for (let oy = 0; oy + 800 <= shot.height; oy++) {
    for (let ox = 0; ox + 1200 <= shot.width; ox++) {
      if (inside.every(([x, y]) => isCard(ox + x, oy + y)) && !outside.some(([x, y]) => isCard(ox + x, oy + y))) {
        origins.push([ox, oy])
      }
    }
  }
  // The probes sit a few pixels in from the edges, so a few neighbouring origins fit too.
  const spread = (k) => Math.max(...origins.map((o) => o[k])) - Math.min(...origins.map((o) => o[k]))
  assert.ok(
    origins.length > 0 && spread(0) <= 10 && spread(1) <= 10,
    `one place on the output shows the ${page.cards.length} cards as laid out, not ${origins.length} (${name})`,
  )
}

async function launchOn(weston) {
  return launchDrivenApp({
    envChanges: {
      GDK_BACKEND: 'wayland',
      WAYLAND_DISPLAY: weston.display,
      DISPLAY: undefined,
      WAYLAND_DEBUG: 'client',
    },
  })
}

describe('the window under Wayland', { timeout: 180_000 }, () => {
  const gateway = fixture(
    () => startGateway(),
    (g) => g.stop(),
  )
  after(() => gateway.release())

  for (const output of OUTPUTS) {
    test(`on ${output.name}: 1200 × 800 CSS pixels, the cards laid out, its own controls, the entry's app id`, async () => {
      await gateway.get()
      const weston = await startWeston({ mm: output.mm })
      let app
      try {
        app = await launchOn(weston)
        const { session } = app
        assert.deepEqual(await viewport(session), [1200, 800, 1])

        // The catalogue's cards are laid out at their normal size, several to a row.
        await session.waitForElement('.card', { timeout: 15_000 })
        const cards = await session.execute(() =>
          [...document.querySelectorAll('.card')].slice(0, 3).map((c) => c.getBoundingClientRect().toJSON()),
        )
        assert.ok(cards[0].width > 200 && cards[0].height > 100, `a card of ${cards[0].width} × ${cards[0].height}`)
        assert.equal(cards[0].y, cards[1].y, 'the first two cards share a row')
        await assertCardsOnScreen(session, weston, `wayland-${output.mm.join('x')}.png`)

        // The compositor knows the window by the desktop entry's name.
        assert.ok(APP_ID, 'the app id in CMakeLists.txt')
        const appIds = [...app.output.stderr.matchAll(/xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)/g)].map((m) => m[1])
        assert.ok(appIds.length > 0, 'the window names an app id')
        assert.deepEqual([...new Set(appIds)], [APP_ID])

        // The page's buttons: maximise fills the output (less the shell's panel), again restores,
        // close ends the program.
        const maximize = await session.find('button[aria-label="Maximize"]')
        await maximize.click()
        await waitFor(async () => (await viewport(session))[0] === 1920, { timeout: 5000, what: 'a maximised window' })
        await maximize.click()
        await waitFor(async () => (await viewport(session))[0] === 1200, { timeout: 5000, what: 'the window restored' })
        await (await session.find('button[aria-label="Close"]')).click().catch(() => {})
        const exit = await app.child.waitExit(10_000)
        assert.equal(exit.code, 0)
      } finally {
        await app?.close()
        await weston.stop()
      }
    })
  }

  test("the compositor's scale factor still applies: two device pixels per CSS pixel at scale 2", async () => {
    await gateway.get()
    const weston = await startWeston({ width: 3840, height: 2160, scale: 2, mm: [0, 0] })
    let app
    try {
      app = await launchOn(weston)
      assert.deepEqual(await viewport(app.session), [1200, 800, 2])
    } finally {
      await app?.close()
      await weston.stop()
    }
  })
})
