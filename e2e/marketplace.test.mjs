// The marketplace in the real window against the demo gateway: the catalogue, the chips, the
// filter as the user types, the grid's columns at the window widths, the failure states, and a
// 10 000-entry catalogue drawn in part, scrolled and walked with the keyboard.
//
// With TARVO_DOC_SCREENSHOTS=1 the marketplace screenshot is also written to
// docs/screenshots/marketplace.png; it always goes to e2e/artifacts/.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { pixelHex } from './lib/png.mjs'
import { requireTestSession } from './lib/session.mjs'
import { keepScreenshot } from './lib/screenshots.mjs'
import { gatewayAndApp } from './lib/gateway-and-app.mjs'
import { sleep, waitFor } from './lib/wait.mjs'
import { pointerTo, pressKey, waitForWindow, windowGeometry } from './lib/x11.mjs'
import { TONES } from './lib/tones.mjs'

requireTestSession()

const COUNT_LINE = ' APIs · one Tarvo key reaches all of them'
const CHIPS = [
  'All',
  'Weather 6',
  'Finance 6',
  'Maps 5',
  'Media 5',
  'AI 5',
  'Images 4',
  'News 4',
  'Sports 4',
  'Dev Tools 4',
  'Messaging 1',
]

/** Asserts that two #rrggbb colours differ by at most one step per channel. */
function assertNear(actual, expected) {
  const channels = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16))
  const [a, e] = [channels(actual), channels(expected)]
  assert.ok(
    a.every((v, i) => Math.abs(v - e[i]) <= 1),
    `${actual} is not ${expected}`,
  )
}

/** The marketplace as shown. */
function shown(session) {
  return session.execute((countLine) => {
    const main = document.querySelector('main')
    const search = main.querySelector('input')
    const grid = main.querySelector('.grid')
    return {
      count: Array.from(main.querySelectorAll('p'), (p) => p.textContent).find((t) => t.endsWith(countLine)) ?? null,
      search: search?.value ?? null,
      chips: Array.from(main.querySelectorAll('button[aria-pressed]'), (b) => b.textContent),
      chosen: Array.from(main.querySelectorAll('button[aria-pressed="true"]'), (b) => b.textContent),
      titles: Array.from(main.querySelectorAll('.grid > button h2'), (h) => h.textContent),
      columns: grid ? getComputedStyle(grid).gridTemplateColumns.split(' ').length : 0,
      // The loading, error and empty lines (not the cards' descriptions).
      notes: Array.from(main.querySelectorAll('section > p'), (p) => p.textContent).filter(
        (t) => !t.endsWith(countLine),
      ),
    }
  }, COUNT_LINE)
}

/** Types into the search field as the user does, after emptying it. */
async function typeQuery(session, text) {
  const field = await session.waitForElement('main input')
  await session.execute((input) => input.select(), field)
  await field.type('\uE003')
  if (text !== '') await field.type(text)
}

describe('the marketplace in the real window', { timeout: 120_000 }, () => {
  const { gateway, driven } = gatewayAndApp()

  /** Reloads the page on a gateway without rules and waits for the loaded catalogue. */
  async function freshMarketplace() {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    // The old document still shows cards until the reload replaces it: wait for a new one.
    await session.execute(() => {
      window.__tarvoOldDocument = true
      location.reload()
    })
    // A script that meets the unload is refused; the next try reaches the new document.
    await waitFor(
      () =>
        session.execute(
          () => !window.__tarvoOldDocument && document.querySelectorAll('main .grid > button').length > 0,
        ),
      { what: 'the catalogue cards of the reloaded page', retryErrors: true },
    )
    return { gw, session }
  }

  // The gateway's catalogue, in its order.
  let catalogue
  async function loadCatalogue(gw) {
    catalogue ??= (await (await fetch(`${gw.url}/v1/apis`)).json()).data
    return catalogue
  }

  test('shows the whole catalogue with its chips, and the cards as the theme draws them', async () => {
    const { gw, session } = await freshMarketplace()
    const entries = await loadCatalogue(gw)
    const state = await shown(session)
    assert.deepEqual(state, {
      count: `44${COUNT_LINE}`,
      search: '',
      chips: CHIPS,
      chosen: ['All'],
      titles: entries.map((e) => e.title),
      // The window is 1200 px wide: two columns from 768 px, three only from 1280 px.
      columns: 2,
      notes: [],
    })

    const looks = await session.execute(() => {
      const card = (title) =>
        Array.from(document.querySelectorAll('main .grid > button')).find(
          (b) => b.querySelector('h2').textContent === title,
        )
      const footer = (title) =>
        Array.from(card(title).lastElementChild.children, (s) => [s.textContent, getComputedStyle(s).color])
      const badge = (title) => {
        const b = card(title).querySelector('.badge')
        return [b.textContent, getComputedStyle(b).color]
      }
      return {
        weather: { footer: footer('Weather Now'), badge: badge('Weather Now') },
        fantasy: { footer: footer('Fantasy Stats'), badge: badge('Fantasy Stats') },
        radio: footer('Internet Radio'),
        storm: footer('Storm Tracker'),
        title: getComputedStyle(card('Weather Now').querySelector('h2')).fontSize,
        placeholder: document.querySelector('main input').placeholder,
      }
    })
    const muted = TONES.muted
    assert.deepEqual(looks.weather, {
      footer: [
        ['Weather', muted],
        ['3 endpoints', muted],
        ['· 99.98%', TONES.ok],
      ],
      badge: ['key included', TONES.ok],
    })
    assert.equal(looks.fantasy.footer[2][0], '· 0%')
    assert.equal(looks.fantasy.footer[2][1], TONES.danger)
    assert.deepEqual(
      looks.radio.map(([text]) => text),
      ['Media', '2 endpoints'],
    )
    assert.deepEqual(
      looks.storm.map(([text]) => text),
      ['Weather', '1 endpoint', '· 95%'],
    )
    assert.equal(looks.title, '15px')
    assert.equal(looks.placeholder, 'Search weather, currency, youtube…')

    const png = await keepScreenshot(session, 'marketplace.png')
    // The page background, and the base of a card (bg-raised at 60% over bg).
    assert.equal(pixelHex(png, 1190, 790), '#17130e')
    const rect = await session.execute(() => {
      const r = document.querySelector('main .grid > button').getBoundingClientRect()
      return { x: r.x, y: r.y, width: r.width, height: r.height }
    })
    // Right of the footer, clear of the rounded corner and the border. The engine mixes the
    // alpha in oklab, so a channel may be one step off the sRGB blend.
    assertNear(pixelHex(png, Math.round(rect.x + rect.width - 30), Math.round(rect.y + rect.height - 8)), '#1a150f')
  })

  test('filters at every keystroke by text, and within a chosen chip', async () => {
    const { gw, session } = await freshMarketplace()
    const entries = await loadCatalogue(gw)
    const matching = (q, category = null) =>
      entries
        .filter((e) => category === null || e.category === category)
        .filter((e) => [e.title, e.description, e.category].some((t) => t.toLowerCase().includes(q)))
        .map((e) => e.title)

    await typeQuery(session, '  WEATHER ')
    let state = await shown(session)
    assert.deepEqual(state.titles, matching('weather'))
    assert.equal(state.titles.length, 6)

    await press(session, 'main button[aria-pressed]', 'Maps 5')
    state = await shown(session)
    assert.deepEqual(state.chosen, ['Maps 5'])
    assert.deepEqual(state.titles, matching('weather', 'Maps'))
    assert.deepEqual(state.chips, CHIPS)

    await typeQuery(session, 'geo')
    assert.deepEqual((await shown(session)).titles, matching('geo', 'Maps'))

    await typeQuery(session, 'no such thing')
    state = await shown(session)
    assert.deepEqual(state.titles, [])
    assert.deepEqual(state.notes, ['No APIs match.'])

    await press(session, 'main button[aria-pressed]', 'Maps 5')
    state = await shown(session)
    assert.deepEqual(state.chosen, ['All'])
    assert.deepEqual(state.notes, ['No APIs match.'])

    await typeQuery(session, '')
    assert.equal((await shown(session)).titles.length, 44)
  })

  test('sorts by name, health and endpoints for the run; the search counts, Esc clears and leaves, Enter opens the first match', async () => {
    const { gw, session } = await freshMarketplace()
    const entries = await loadCatalogue(gw)
    const order = () => session.execute(() => document.querySelector('main select').value)
    const choose = async (value) => {
      await (await session.find(`main select option[value="${value}"]`)).click()
      await session.waitForScript((v) => document.querySelector('main select').value === v, { what: value }, value)
    }
    const byName = new Intl.Collator('en', { sensitivity: 'base', numeric: true })
    const rank = { ok: 0, warn: 1, down: 2 }
    const health = (e) => (e.uptimeStatus === 'down' ? 'down' : e.uptime != null && e.uptime < 95 ? 'warn' : 'ok')
    const expected = {
      name: entries.slice().sort((a, b) => byName.compare(a.title, b.title)),
      health: entries.slice().sort((a, b) => rank[health(a)] - rank[health(b)] || (b.uptime ?? -1) - (a.uptime ?? -1)),
      endpoints: entries.slice().sort((a, b) => (b.endpointCount ?? 0) - (a.endpointCount ?? 0)),
    }
    try {
      for (const value of ['health', 'endpoints', 'name']) {
        await choose(value)
        assert.deepEqual(
          (await shown(session)).titles,
          expected[value].map((e) => e.title),
          value,
        )
      }
      await keepScreenshot(session, 'marketplace-sorted.png')
      // The order outlives the view: a detail and back, and the marketplace comes back sorted.
      await (await session.find('main .grid > button')).click()
      await session.waitForScript(() => !document.querySelector('main select'), { what: 'the detail view' })
      await press(session, 'nav button', '◇Marketplace')
      await session.waitForScript(() => document.querySelectorAll('main .grid > button').length > 0, {
        what: 'the cards again',
      })
      assert.equal(await order(), 'name')
      assert.deepEqual(
        (await shown(session)).titles,
        expected.name.map((e) => e.title),
      )

      const matching = expected.name.filter((e) =>
        [e.title, e.description, e.category].some((t) => t.toLowerCase().includes('weather')),
      )
      await typeQuery(session, 'weather')
      const count = () => session.execute(() => document.querySelector('main [role="status"]').textContent)
      assert.equal(await count(), `${matching.length} of ${entries.length} match`)
      const field = await session.find('main input')
      await field.type('\uE00C')
      assert.deepEqual(
        await session.execute(() => [document.querySelector('main input').value, document.activeElement?.tagName]),
        ['', 'INPUT'],
      )
      assert.equal(await count(), '')
      await field.type('\uE00C')
      assert.notEqual(await session.execute(() => document.activeElement?.tagName), 'INPUT')

      await typeQuery(session, 'weather')
      await (await session.find('main input')).type('\uE007')
      await session.waitForScript(
        (title) => !document.querySelector('main select') && document.querySelector('main h1')?.textContent === title,
        { what: 'the first match opened' },
        matching[0].title,
      )
    } finally {
      await press(session, 'nav button', '◇Marketplace')
      await session.waitForScript(() => document.querySelector('main select'), { what: 'the marketplace' })
      await choose('catalogue')
    }
  })

  test("a catalogue request that gets no reply says where it went, beside the engine's own words", async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await gw.fail({ path: '/v1/apis', drop: true })
    try {
      await session.execute(() => location.reload())
      const alert = await waitFor(
        () => session.execute(() => document.querySelector('main [role="alert"]')?.textContent ?? null),
        { what: 'the error line', retryErrors: true },
      )
      assert.match(alert, new RegExp(`^\\S.*: no answer came from ${gw.url}/v1/apis$`))
    } finally {
      await gw.reset()
    }
  })

  // The window is at least 900 px wide, so the one-column layout below 768 px never shows in it;
  // the two wider steps do.
  test('gives three columns from a window width of 1280 px, two just below it', async () => {
    const { session } = await freshMarketplace()
    const columnsAt = async (width) => {
      await session.command('POST', '/window/rect', { width, height: 800 })
      await session.waitForScript((w) => innerWidth === w, { what: `the view to be ${width} px wide` }, width)
      return (await shown(session)).columns
    }
    try {
      assert.equal(await columnsAt(1280), 3)
      assert.equal(await columnsAt(1279), 2)
      assert.equal(await columnsAt(900), 2)
    } finally {
      await session.command('POST', '/window/rect', { width: 1200, height: 800 })
    }
  })

  test('a catalogue failure shows the message and "Try again", no count and no "No APIs match."; the sidebar retries too', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await gw.fail({ path: '/v1/apis', status: 502 })
    await session.execute(() => location.reload())
    await waitFor(() => session.execute(() => document.querySelector('main [role="alert"]')), {
      what: 'the error line',
      retryErrors: true,
    })
    const state = await shown(session)
    assert.deepEqual(
      { count: state.count, chips: state.chips, titles: state.titles, notes: state.notes },
      { count: null, chips: ['All'], titles: [], notes: ['The marketplace could not be loaded.'] },
    )
    const alert = await session.execute(() => {
      const line = document.querySelector('main [role="alert"]')
      return [line.textContent, getComputedStyle(line).color, line.nextElementSibling?.textContent]
    })
    assert.deepEqual(alert, ['Gateway 502', TONES.danger, 'Try again'])
    await keepScreenshot(session, 'marketplace-failed.png')

    // "Try again" asks once more; the gateway still fails.
    await gw.clearRequests()
    await press(session, 'main button', 'Try again')
    await waitFor(async () => (await gw.requests()).some((r) => r.url === '/v1/apis'), {
      what: 'a second catalogue request',
    })
    await session.waitForScript(() => document.querySelector('main [role="alert"]'), { what: 'the error line again' })

    // Once the gateway answers, "Marketplace" in the sidebar is a way out as well.
    await gw.reset()
    await press(session, 'nav button', '◇Marketplace')
    await session.waitForScript(() => document.querySelectorAll('main .grid > button').length === 44 || null, {
      what: '44 cards',
    })
    assert.equal((await shown(session)).count, `44${COUNT_LINE}`)
  })

  test(
    'a gateway that never answers ends the load after 30 s with a message and "Try again"',
    { timeout: 60_000 },
    async () => {
      const gw = await gateway.get()
      const { session } = await driven.get()
      await gw.reset()
      await gw.fail({ path: '/v1/apis', hang: true })
      await session.execute(() => location.reload())
      await waitFor(
        () =>
          session.execute(
            () => document.querySelector('main')?.textContent.includes('Loading the marketplace…') ?? false,
          ),
        {
          what: 'the loading line',
          retryErrors: true,
        },
      )
      const started = Date.now()
      const alert = await session.waitForScript(() => document.querySelector('main [role="alert"]'), {
        timeout: 40_000,
        what: 'the time-out message',
      })
      const waited = Date.now() - started
      assert.equal(await alert.text(), 'The gateway did not answer within 30 s.')
      assert.ok(waited > 25_000, `the message came after ${waited} ms`)
      await gw.reset()
      await press(session, 'main button', 'Try again')
      await session.waitForScript(() => document.querySelectorAll('main .grid > button').length === 44 || null, {
        what: '44 cards',
      })
    },
  )

  test('long unbroken names stay inside their card and view; a cut endpoint path has its whole text as tooltip', async () => {
    const { gw, session } = await freshMarketplace()
    const word = 'Supercalifragilistic'.repeat(8)
    const path = `/v1/${'deployments/'.repeat(12)}{deploymentId}/logs`
    const entry = {
      slug: 'long-one',
      title: word,
      description: `${word} ${word}`,
      category: `Cat${word}`,
      keyIncluded: true,
      endpointCount: 1,
      uptime: 99,
    }
    const detail = {
      ...entry,
      baseUrl: `https://${word}.example`,
      endpoints: [{ operationId: 'logs', method: 'GET', path, summary: word, params: [] }],
    }
    const json = (data) => ({ body: JSON.stringify({ data }), contentType: 'application/json' })
    try {
      await gw.fail({
        path: '/v1/apis',
        ...json([entry, { ...entry, slug: 'short', title: 'Short', description: 'Short', category: 'Short' }]),
      })
      await gw.fail({ path: '/v1/apis/long-one', ...json(detail) })
      await press(session, 'nav button', '⚙Settings')
      await press(session, 'nav button', '◇Marketplace')
      await session.waitForScript(() => document.querySelectorAll('main .grid > button').length === 2 || null, {
        what: 'the two cards',
      })
      const fits = () =>
        session.execute(() => {
          const main = document.querySelector('main')
          const inside = (inner, outer) => {
            const [a, b] = [inner.getBoundingClientRect(), outer.getBoundingClientRect()]
            return a.left >= b.left - 0.5 && a.right <= b.right + 0.5
          }
          const badge = main.querySelector('.badge-included, .badge-plain')
          return {
            scrolls: main.scrollWidth > main.clientWidth,
            badgeInside: inside(badge, badge.closest('.card') ?? main) && inside(badge, main),
          }
        })
      assert.deepEqual(await fits(), { scrolls: false, badgeInside: true })
      assert.equal(await session.execute(() => document.querySelector('main .grid h2').title), word)
      const heights = await session.execute(() =>
        [...document.querySelectorAll('main .grid > button')].map((b) => b.getBoundingClientRect().height),
      )
      assert.equal(heights[0], heights[1])

      await press(session, 'main .grid > button h2', word)
      await session.waitForScript(() => document.querySelector('main h1')?.textContent.length > 100 || null, {
        what: 'the detail header',
      })
      assert.deepEqual(await fits(), { scrolls: false, badgeInside: true })
      const shownPath = await session.execute(() => {
        const span = document.querySelector('main button[aria-expanded] span:nth-child(2)')
        return { text: span.textContent, title: span.title, cut: span.scrollWidth > span.clientWidth }
      })
      assert.deepEqual(shownPath, { text: path, title: path, cut: true })
      await keepScreenshot(session, 'long-names.png')
    } finally {
      await gw.reset()
    }
  })

  test('a catalogue of 10 000 APIs: the grid draws what is in view, scrolls to the last card, and Tab walks the cards in order', async () => {
    const { gw, session } = await freshMarketplace()
    try {
      const sized = await fetch(`${gw.url}/_control/catalogue`, {
        method: 'POST',
        body: JSON.stringify({ size: 10_000 }),
      })
      assert.equal(sized.status, 200, await sized.text())
      const entries = (await (await fetch(`${gw.url}/v1/apis`)).json()).data
      await press(session, 'nav button', '⚙Settings')
      await press(session, 'nav button', '◇Marketplace')
      await session.waitForScript(() => document.querySelector('main .grid[data-count="10000"] > button') !== null, {
        timeout: 20_000,
        what: 'the grid of 10 000',
      })
      const state = await shown(session)
      assert.equal(state.count, `10000${COUNT_LINE}`)
      assert.equal(state.columns, 2)
      assert.ok(state.titles.length >= 6 && state.titles.length < 60, `${state.titles.length} cards drawn`)
      assert.deepEqual(
        state.titles,
        entries.slice(0, state.titles.length).map((e) => e.title),
      )

      // The scroll area is as long as all the rows: at its end stands the last card, flush.
      await session.execute(() => {
        const main = document.querySelector('main')
        main.scrollTop = main.scrollHeight
      })
      const end = await session.waitForScript(
        (title) => {
          const grid = document.querySelector('main .grid')
          const cards = grid.querySelectorAll(':scope > button')
          const last = cards[cards.length - 1]
          const bottom = grid.getBoundingClientRect().bottom - parseFloat(getComputedStyle(grid).paddingBottom)
          return last.querySelector('h2').textContent === title
            ? { gap: bottom - last.getBoundingClientRect().bottom }
            : null
        },
        { what: 'the last card after scrolling to the end' },
        entries.at(-1).title,
      )
      assert.ok(Math.abs(end.gap) < 1, `the last card ends ${end.gap} px above the grid's end`)

      // Filtering keeps the scroll position, and the rows in view are drawn at once. (Focusing
      // the field would scroll it into view: the text goes in as the field reports it.)
      await session.execute(() => {
        document.querySelector('main').scrollTop = 40_000
        const input = document.querySelector('main input')
        input.value = 'e'
        input.dispatchEvent(new Event('input', { bubbles: true }))
      })
      const view = await waitFor(
        () =>
          session.execute(() => {
            const main = document.querySelector('main')
            const box = main.getBoundingClientRect()
            const drawn = [...main.querySelectorAll('.grid > button')].map((c) => c.getBoundingClientRect())
            const covered =
              drawn.some((r) => r.top <= box.top + 200 && r.bottom > box.top) &&
              drawn.some((r) => r.bottom >= box.bottom - 200)
            return covered ? { scrollTop: main.scrollTop } : null
          }),
        { what: 'cards across the view after filtering' },
      )
      assert.equal(view.scrollTop, 40_000)

      // Tab from a card reaches the next ones in catalogue order, far past the rows first drawn.
      await typeQuery(session, '')
      await session.execute(() => {
        document.querySelector('main').scrollTop = 0
      })
      await session.waitForScript(
        (title) => document.querySelector('main .grid > button h2')?.textContent === title || null,
        { what: 'the first card' },
        entries[0].title,
      )
      await session.execute(() => document.querySelector('main .grid > button').focus())
      const focused = []
      for (let i = 0; i < 40; i++) {
        await session.keys('\uE004')
        focused.push(await session.execute(() => document.activeElement?.querySelector('h2')?.textContent ?? null))
      }
      assert.deepEqual(
        focused,
        entries.slice(1, 41).map((e) => e.title),
      )
      // A Tab from the keyboard itself (the driver's keys do not count as keyboard focus for the
      // engine) shows the focus ring in the accent.
      const { x, y, width, height } = await windowGeometry(await waitForWindow())
      await pointerTo(x + width / 2, y + height / 2)
      await pressKey('Tab')
      await session.waitForScript(() => document.activeElement.matches('.grid > button:focus-visible'), {
        what: 'a card focused from the keyboard',
      })
      // The card's colour transition covers the ring too: read it once that has ended.
      await sleep(300)
      const ring = await session.execute(() => [
        getComputedStyle(document.activeElement).outlineColor,
        getComputedStyle(document.activeElement).outlineStyle,
      ])
      assert.deepEqual(ring, [TONES.primary, 'solid'])
    } finally {
      await gw.reset()
    }
  })
})

async function press(session, selector, text) {
  const element = await session.waitForText(selector, text)
  await element.click()
  return element
}
