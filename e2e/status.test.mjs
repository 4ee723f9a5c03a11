// The status board in the real window against the demo gateway: its counts, tiles and attention
// list for the demo catalogue, a tile leading to the API's detail, the refresh button, the key's
// usage, and the verdict when the gateway's health probe or catalogue fails.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { artifactPath, requireTestSession } from './lib/session.mjs'
import { sleep, waitFor } from './lib/wait.mjs'
import { gatewayAndApp } from './lib/gateway-and-app.mjs'
import { keepScreenshot } from './lib/screenshots.mjs'

requireTestSession()

const DEMO_KEY = 'tvk_live_demo_7f3a9c2e5b8d4f10'

// The demo catalogue's health cases (dev/gateway/README.md): five down, five degraded, the rest
// fine, and this attention order (no uptime and uptime 0 first, in catalogue order; then by
// rising uptime, the 91.2 tie in catalogue order).
const ATTENTION = [
  'radio-stations',
  'legacy-sms',
  'rss-to-json',
  'fantasy-stats',
  'ip-geolocation',
  'speech-to-text',
  'streaming-availability',
  'crypto-market',
  'background-removal',
  'air-quality',
]
const DOWN = new Set(['radio-stations', 'legacy-sms', 'rss-to-json', 'ip-geolocation', 'fantasy-stats'])

/** Everything the board shows, read from the page in one go. */
function readBoard(session) {
  return session.execute(() => {
    const main = document.querySelector('main')
    const text = (e) => e?.textContent ?? null
    return {
      heading: text(main.querySelector('h1')),
      subtitle: text(
        [...main.querySelectorAll('p')].find((p) => p.textContent.startsWith('Live health across every API')),
      ),
      pill: text(main.querySelector('[data-verdict]')),
      refreshDisabled: main.querySelector('button[title="Refresh"]')?.disabled ?? null,
      cards: [...main.querySelectorAll('[data-stat]')].map((card) => [...card.children].map(text)),
      tiles: [...main.querySelectorAll('[data-tiles] button')].map((t) => ({
        slug: t.dataset.slug,
        health: { 'bg-danger': 'down', 'bg-warn': 'warn', 'bg-ok/80': 'ok' }[t.className.match(/\bbg-\S+/)?.[0]],
        title: t.title,
      })),
      tilesMessage: text(main.querySelector('[data-tiles] p')),
      rows: [...main.querySelectorAll('[data-attention] > button')].map((r) => ({
        slug: r.dataset.slug,
        cells: [...r.children].map(text),
      })),
      allClear: main.textContent.includes('Everything is healthy right now.'),
    }
  })
}

/** Presses a sidebar entry by its label. */
async function navigate(session, label) {
  const entry = await session.execute(
    (l) => [...document.querySelectorAll('nav button')].find((b) => b.textContent.endsWith(l)) ?? null,
    label,
  )
  assert.ok(entry, `no sidebar entry "${label}"`)
  await entry.click()
}

/** Opens the status view afresh and waits for its first refresh to complete. */
async function openBoard(session) {
  await navigate(session, 'Settings')
  await navigate(session, 'Status')
  return waitForBoard(
    session,
    (b) => b.pill !== 'Checking…' && b.refreshDisabled === false,
    'the first refresh to complete',
  )
}

function waitForBoard(session, holds, what, timeout = 10_000) {
  return waitFor(
    async () => {
      const board = await readBoard(session)
      return board.heading === 'Status' && holds(board) ? board : null
    },
    { timeout, what: `the status board: ${what}` },
  )
}

describe('the status board against the demo gateway', { timeout: 90_000 }, () => {
  const { gateway, driven } = gatewayAndApp()

  async function start() {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    return { gw, session }
  }

  test('shows the demo catalogue: counts, one tile per API in catalogue order, the attention list', async () => {
    const { gw, session } = await start()
    const catalogue = (await (await fetch(`${gw.url}/v1/apis`)).json()).data
    const board = await openBoard(session)

    assert.equal(board.pill, 'Partial degradation')
    assert.match(board.subtitle, /^Live health across every API · updated \S/)
    const keyless = catalogue.filter((e) => e.keyIncluded).length
    assert.deepEqual(board.cards, [
      ['APIs live', '44', `${keyless} keyless`],
      ['Operational', '34'],
      ['Degraded', '5'],
      ['Down', '5'],
    ])

    assert.deepEqual(
      board.tiles.map((t) => t.slug),
      catalogue.map((e) => e.slug),
    )
    const tile = Object.fromEntries(board.tiles.map((t) => [t.slug, t]))
    for (const slug of DOWN) assert.equal(tile[slug].health, 'down', slug)
    assert.deepEqual(
      ['air-quality', 'storm-tracker', 'marine-forecast', 'sentiment'].map((s) => tile[s].health),
      ['warn', 'ok', 'ok', 'ok'],
    )
    assert.equal(tile['air-quality'].title, `${catalogue.find((e) => e.slug === 'air-quality').title} · 94.9% uptime`)
    assert.equal(tile['vat-rates'].title, `${catalogue.find((e) => e.slug === 'vat-rates').title} · maintenance`)

    assert.deepEqual(
      board.rows.map((r) => r.slug),
      ATTENTION,
    )
    assert.deepEqual(board.rows.find((r) => r.slug === 'rss-to-json').cells.slice(2), ['down'])
    assert.deepEqual(board.rows.find((r) => r.slug === 'ip-geolocation').cells.slice(2), ['62.5%'])
    assert.equal(board.allClear, false)

    // The tiles in the theme's colours: danger, warn, and ok at 80% (as RGBA bytes).
    const colours = await session.execute(() => {
      const main = document.querySelector('main')
      const pen = document.createElement('canvas').getContext('2d', { willReadFrequently: true })
      const rgba = (slug) => {
        pen.clearRect(0, 0, 1, 1)
        pen.fillStyle = getComputedStyle(main.querySelector(`[data-tiles] [data-slug="${slug}"]`)).backgroundColor
        pen.fillRect(0, 0, 1, 1)
        return [...pen.getImageData(0, 0, 1, 1).data]
      }
      return { down: rgba('rss-to-json'), warn: rgba('air-quality'), ok: rgba('weather-now') }
    })
    const expected = { down: [217, 105, 76, 255], warn: [224, 162, 60, 255], ok: [143, 185, 122, 204] }
    for (const [name, bytes] of Object.entries(expected)) {
      assert.ok(
        bytes.every((b, i) => Math.abs(b - colours[name][i]) <= 2),
        `${name} tile is ${colours[name]}, expected ${bytes}`,
      )
    }
    // The view's entry animation is over, and a frame with the whole board has been drawn.
    await sleep(500)
    await session.executeAsync(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
    await session.screenshot(artifactPath('status.png'))
  })

  test('a tile opens that API\'s detail, and "← Marketplace" leads to the marketplace', async () => {
    const { gw, session } = await start()
    await openBoard(session)
    await gw.clearRequests()
    const tile = await session.find('main [data-tiles] [data-slug="air-quality"]')
    // Under the pointer a tile grows to 125% and shows its ring.
    const { x, y, width, height } = await tile.rect()
    await session.actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          {
            type: 'pointerMove',
            duration: 0,
            origin: 'viewport',
            x: Math.round(x + width / 2),
            y: Math.round(y + height / 2),
          },
        ],
      },
    ])
    const hovered = await waitFor(
      () =>
        session.execute((t) => {
          const style = getComputedStyle(t)
          return style.scale === '1.25' && t.matches(':hover') ? { scale: style.scale, ring: style.boxShadow } : null
        }, tile),
      { timeout: 5000, what: 'the hovered tile at 125%' },
    )
    assert.match(hovered.ring, /0px 0px 0px 1px/, `the hovered tile's shadow is ${hovered.ring}`)
    await tile.click()
    await gw.waitForRequest((r) => r.url === '/v1/apis/air-quality', { what: 'the detail view asking for air-quality' })
    const title = (await (await fetch(`${gw.url}/v1/apis/air-quality`)).json()).data.title
    const back = await waitFor(
      () =>
        session.execute((t) => {
          const main = document.querySelector('main')
          if (main.querySelector('h1')?.textContent !== t) return null
          return [...main.querySelectorAll('button')].find((b) => b.textContent.trim() === '← Marketplace') ?? null
        }, title),
      { timeout: 10_000, what: `the detail view of "${title}" with its "← Marketplace" button` },
    )
    await back.click()
    await waitFor(() => session.execute(() => document.querySelector('main h1')?.textContent === 'Marketplace'), {
      timeout: 10_000,
      what: 'the marketplace after "← Marketplace"',
    })

    // A row of the attention list opens its API as well.
    await openBoard(session)
    await gw.clearRequests()
    await (await session.find('main [data-attention] > [data-slug="ip-geolocation"]')).click()
    await gw.waitForRequest((r) => r.url === '/v1/apis/ip-geolocation', {
      what: 'the detail view asking for ip-geolocation',
    })
  })

  test('the refresh button asks the gateway again and moves the "updated" time', async () => {
    const { gw, session } = await start()
    const before = await openBoard(session)
    // The time of day is shown to the second.
    await sleep(1100)
    await gw.clearRequests()
    await (await session.find('main button[title="Refresh"]')).click()
    const afterwards = await waitForBoard(
      session,
      (b) => b.subtitle !== before.subtitle && b.refreshDisabled === false,
      'a new "updated" time after the refresh',
    )
    assert.match(afterwards.subtitle, /^Live health across every API · updated \S/)
    const asked = (await gw.requests()).map((r) => r.url)
    assert.ok(asked.includes('/v1/apis') && asked.includes('/health'), `the refresh asked for ${asked.join(', ')}`)
  })

  test('a health probe answering 503 reads "Gateway unreachable" above the loaded catalogue', async () => {
    const { gw, session } = await start()
    await gw.fail({ path: '/health', status: 503 })
    const board = await openBoard(session)
    assert.equal(board.pill, 'Gateway unreachable')
    assert.equal(board.tiles.length, 44)
    const colour = await session.execute(() => getComputedStyle(document.querySelector('main [data-verdict]')).color)
    assert.equal(colour, 'rgb(217, 105, 76)')
  })

  test('a catalogue that fails to load gives no verdict and no counts, though the probe is fine', async () => {
    const { gw, session } = await start()
    await gw.fail({ path: '/v1/apis', status: 503 })
    const board = await openBoard(session)
    assert.equal(board.pill, 'Status unknown')
    assert.deepEqual(
      board.cards.map((c) => c[1]),
      ['—', '—', '—', '—'],
    )
    assert.equal(board.tilesMessage, 'Could not reach the gateway.')
    assert.equal(board.allClear, false)
    await keepScreenshot(session, 'status-catalogue-failed.png')
  })

  test('a catalogue of 5000 APIs: the board draws what is in view, and scrolling reaches every tile and row', async () => {
    const { gw, session } = await start()
    const sized = await fetch(`${gw.url}/_control/catalogue`, { method: 'POST', body: JSON.stringify({ size: 5000 }) })
    assert.equal(sized.status, 200, await sized.text())
    const catalogue = (await (await fetch(`${gw.url}/v1/apis`)).json()).data
    // The demo's rule for the attention list: down or below 95%, by rising uptime (none as 0).
    const attention = catalogue
      .filter((e) => e.uptimeStatus === 'down' || (typeof e.uptime === 'number' && e.uptime < 95))
      .sort((a, b) => (a.uptime ?? 0) - (b.uptime ?? 0))
    const board = await openBoard(session)
    assert.deepEqual(board.cards[0].slice(0, 2), ['APIs live', '5000'])
    assert.ok(board.tiles.length > 0 && board.tiles.length < 2000, `${board.tiles.length} tiles drawn`)
    assert.deepEqual(
      board.tiles.map((t) => t.slug),
      catalogue.slice(0, board.tiles.length).map((e) => e.slug),
    )

    /** Scrolls the main area so that the bottom of `selector` meets the bottom of the view. */
    const scrollToEndOf = (selector) =>
      session.execute((sel) => {
        const main = document.querySelector('main')
        const target = main.querySelector(sel)
        main.scrollTop += target.getBoundingClientRect().bottom - main.getBoundingClientRect().bottom
      }, selector)
    /** The last drawn item of a list, and how far its bottom is from the list's bottom (padding aside). */
    const lastDrawn = (list, item) =>
      session.execute(
        (l, i) => {
          const box = document.querySelector(l)
          const items = box.querySelectorAll(i)
          const last = items[items.length - 1]
          return last
            ? {
                slug: last.dataset.slug,
                gap:
                  box.getBoundingClientRect().bottom -
                  parseFloat(getComputedStyle(box).paddingBottom) -
                  last.getBoundingClientRect().bottom,
              }
            : null
        },
        list,
        item,
      )

    await scrollToEndOf('[data-tiles]')
    const lastTile = await waitFor(
      async () => {
        const last = await lastDrawn('main [data-tiles]', 'button')
        return last?.slug === catalogue.at(-1).slug ? last : null
      },
      { timeout: 5000, what: 'the last tile after scrolling to the end of the tile field' },
    )
    assert.ok(Math.abs(lastTile.gap) < 1, `the last tile ends ${lastTile.gap} px above the field's end`)

    await scrollToEndOf('[data-attention]')
    const lastRow = await waitFor(
      async () => {
        const last = await lastDrawn('main [data-attention]', ':scope > button')
        return last?.slug === attention.at(-1).slug ? last : null
      },
      { timeout: 5000, what: 'the last attention row after scrolling to the end of the list' },
    )
    assert.ok(Math.abs(lastRow.gap) < 1, `the last row ends ${lastRow.gap} px above the list's end`)
    const rows = await session.execute(() => document.querySelectorAll('main [data-attention] > button').length)
    assert.ok(rows < 100, `${rows} of ${attention.length} rows drawn`)
    await session.execute(() => (document.querySelector('main').scrollTop = 0))
  })

  test("with a key stored, card 4 shows the key's calls and plan", async () => {
    const { session } = await start()
    const stored = await session.executeAsync(
      (key) => window.__TARVO__.invoke('set_key', { key }).then(() => true),
      DEMO_KEY,
    )
    assert.equal(stored, true)
    try {
      // The frame reads the stored key when the page starts.
      await session.execute(() => location.reload())
      await waitFor(
        () => session.execute(() => document.querySelector('aside')?.textContent.includes('● Key connected')),
        { timeout: 10_000, what: 'the frame to read the stored key' },
      )
      await openBoard(session)
      const grouped = await session.execute(() => (12873).toLocaleString())
      const board = await waitForBoard(
        session,
        (b) => b.cards[3]?.[0] === 'Your API calls',
        "the key's usage on card 4",
      )
      assert.deepEqual(board.cards[3], ['Your API calls', grouped, 'Builder plan'])
    } finally {
      await session.executeAsync(() => window.__TARVO__.invoke('delete_key').then(() => true))
      await session.execute(() => location.reload())
    }
  })
})
