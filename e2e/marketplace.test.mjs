// The marketplace in the real window against the demo gateway: the catalogue, the chips, the
// filter as the user types, the grid's columns at the window widths, the failure state, and the
// cost of one keystroke over a 10 000-entry catalogue.
//
// With TARVO_DOC_SCREENSHOTS=1 the marketplace screenshot is also written to
// docs/screenshots/marketplace.png; it always goes to e2e/artifacts/.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pixelHex } from './lib/png.mjs';
import { requireTestSession } from './lib/session.mjs';
import { keepScreenshot } from './lib/screenshots.mjs';
import { gatewayAndApp } from './lib/gateway-and-app.mjs';
import { waitFor } from './lib/wait.mjs';

requireTestSession();

const COUNT_LINE = ' APIs · one Tarvo key reaches all of them';
const TONES = { ok: 'rgb(143, 185, 122)', danger: 'rgb(217, 105, 76)', primary: 'rgb(224, 162, 60)', muted: 'rgb(154, 142, 122)' };
const CHIPS = ['All', 'Weather 6', 'Finance 6', 'Maps 5', 'Media 5', 'AI 5', 'Images 4', 'News 4', 'Sports 4', 'Dev Tools 4', 'Messaging 1'];

/** Asserts that two #rrggbb colours differ by at most one step per channel. */
function assertNear(actual, expected) {
  const channels = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const [a, e] = [channels(actual), channels(expected)];
  assert.ok(a.every((v, i) => Math.abs(v - e[i]) <= 1), `${actual} is not ${expected}`);
}

/** The marketplace as shown. */
function shown(session) {
  return session.execute((countLine) => {
    const main = document.querySelector('main');
    const search = main.querySelector('input');
    const grid = main.querySelector('.grid');
    return {
      count: Array.from(main.querySelectorAll('p'), (p) => p.textContent).find((t) => t.endsWith(countLine)) ?? null,
      search: search?.value ?? null,
      chips: Array.from(main.querySelectorAll('button[aria-pressed]'), (b) => b.textContent),
      chosen: Array.from(main.querySelectorAll('button[aria-pressed="true"]'), (b) => b.textContent),
      titles: Array.from(main.querySelectorAll('.grid > button h2'), (h) => h.textContent),
      columns: grid ? getComputedStyle(grid).gridTemplateColumns.split(' ').length : 0,
      // The loading, error and empty lines (not the cards' descriptions).
      notes: Array.from(main.querySelectorAll('section > p'), (p) => p.textContent).filter((t) => !t.endsWith(countLine)),
    };
  }, COUNT_LINE);
}

/** Types into the search field as the user does, after emptying it. */
async function typeQuery(session, text) {
  const field = await session.waitForElement('main input');
  await session.execute((input) => input.select(), field);
  await field.type('\uE003');
  if (text !== '') await field.type(text);
}

function byText(session, selector, text) {
  return session.waitForScript(
    (sel, wanted) => Array.from(document.querySelectorAll(sel)).find((e) => e.textContent.trim() === wanted) ?? null,
    { what: `${selector} reading "${text}"` },
    selector,
    text,
  );
}

describe('the marketplace in the real window', { timeout: 120_000 }, () => {
  const { gateway, driven } = gatewayAndApp();

  /** Reloads the page on a gateway without rules and waits for the loaded catalogue. */
  async function freshMarketplace() {
    const gw = await gateway.get();
    const { session } = await driven.get();
    await gw.reset();
    // The old document still shows cards until the reload replaces it: wait for a new one.
    await session.execute(() => {
      window.__tarvoOldDocument = true;
      location.reload();
    });
    // A script that meets the unload is refused; the next try reaches the new document.
    await waitFor(
      () => session.execute(() => !window.__tarvoOldDocument && document.querySelectorAll('main .grid > button').length > 0),
      { what: 'the catalogue cards of the reloaded page', retryErrors: true },
    );
    return { gw, session };
  }

  // The gateway's catalogue, in its order.
  let catalogue;
  async function loadCatalogue(gw) {
    catalogue ??= (await (await fetch(`${gw.url}/v1/apis`)).json()).data;
    return catalogue;
  }

  test('shows the whole catalogue with its chips, and the cards as the theme draws them', async () => {
    const { gw, session } = await freshMarketplace();
    const entries = await loadCatalogue(gw);
    const state = await shown(session);
    assert.deepEqual(state, {
      count: `44${COUNT_LINE}`,
      search: '',
      chips: CHIPS,
      chosen: ['All'],
      titles: entries.map((e) => e.title),
      // The window is 1200 px wide: two columns from 768 px, three only from 1280 px.
      columns: 2,
      notes: [],
    });

    const looks = await session.execute(() => {
      const card = (title) => Array.from(document.querySelectorAll('main .grid > button')).find((b) => b.querySelector('h2').textContent === title);
      const footer = (title) => Array.from(card(title).lastElementChild.children, (s) => [s.textContent, getComputedStyle(s).color]);
      const badge = (title) => {
        const b = card(title).querySelector('.badge');
        return [b.textContent, getComputedStyle(b).color];
      };
      return {
        weather: { footer: footer('Weather Now'), badge: badge('Weather Now') },
        fantasy: { footer: footer('Fantasy Stats'), badge: badge('Fantasy Stats') },
        radio: footer('Internet Radio'),
        storm: footer('Storm Tracker'),
        title: getComputedStyle(card('Weather Now').querySelector('h2')).fontSize,
        placeholder: document.querySelector('main input').placeholder,
      };
    });
    const muted = TONES.muted;
    assert.deepEqual(looks.weather, { footer: [['Weather', muted], ['3 endpoints', muted], ['· 99.98%', TONES.ok]], badge: ['key included', TONES.ok] });
    assert.equal(looks.fantasy.footer[2][0], '· 0%');
    assert.equal(looks.fantasy.footer[2][1], TONES.danger);
    assert.deepEqual(looks.radio.map(([text]) => text), ['Media', '2 endpoints']);
    assert.deepEqual(looks.storm.map(([text]) => text), ['Weather', '1 endpoint', '· 95%']);
    assert.equal(looks.title, '15px');
    assert.equal(looks.placeholder, 'Search weather, currency, youtube…');

    const png = await keepScreenshot(session, 'marketplace.png');
    // The page background, and the base of a card (bg-raised at 60% over bg).
    assert.equal(pixelHex(png, 1190, 790), '#17130e');
    const rect = await session.execute(() => {
      const r = document.querySelector('main .grid > button').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    // Right of the footer, clear of the rounded corner and the border. The engine mixes the
    // alpha in oklab, so a channel may be one step off the sRGB blend.
    assertNear(pixelHex(png, Math.round(rect.x + rect.width - 30), Math.round(rect.y + rect.height - 8)), '#1a150f');
  });

  test('filters at every keystroke by text, and within a chosen chip', async () => {
    const { gw, session } = await freshMarketplace();
    const entries = await loadCatalogue(gw);
    const matching = (q, category = null) =>
      entries
        .filter((e) => category === null || e.category === category)
        .filter((e) => [e.title, e.description, e.category].some((t) => t.toLowerCase().includes(q)))
        .map((e) => e.title);

    await typeQuery(session, '  WEATHER ');
    let state = await shown(session);
    assert.deepEqual(state.titles, matching('weather'));
    assert.equal(state.titles.length, 6);

    await press(session, 'main button[aria-pressed]', 'Maps 5');
    state = await shown(session);
    assert.deepEqual(state.chosen, ['Maps 5']);
    assert.deepEqual(state.titles, matching('weather', 'Maps'));
    assert.deepEqual(state.chips, CHIPS);

    await typeQuery(session, 'geo');
    assert.deepEqual((await shown(session)).titles, matching('geo', 'Maps'));

    await typeQuery(session, 'no such thing');
    state = await shown(session);
    assert.deepEqual(state.titles, []);
    assert.deepEqual(state.notes, ['No APIs match.']);

    await press(session, 'main button[aria-pressed]', 'Maps 5');
    state = await shown(session);
    assert.deepEqual(state.chosen, ['All']);
    assert.deepEqual(state.notes, ['No APIs match.']);

    await typeQuery(session, '');
    assert.equal((await shown(session)).titles.length, 44);
  });

  // The window is at least 900 px wide, so the one-column layout below 768 px never shows in it;
  // the two wider steps do.
  test('gives three columns from a window width of 1280 px, two just below it', async () => {
    const { session } = await freshMarketplace();
    const columnsAt = async (width) => {
      await session.command('POST', '/window/rect', { width, height: 800 });
      await session.waitForScript((w) => innerWidth === w, { what: `the view to be ${width} px wide` }, width);
      return (await shown(session)).columns;
    };
    try {
      assert.equal(await columnsAt(1280), 3);
      assert.equal(await columnsAt(1279), 2);
      assert.equal(await columnsAt(900), 2);
    } finally {
      await session.command('POST', '/window/rect', { width: 1200, height: 800 });
    }
  });

  test('a catalogue failure shows the message and "Try again", no count and no "No APIs match."; the sidebar retries too', async () => {
    const gw = await gateway.get();
    const { session } = await driven.get();
    await gw.reset();
    await gw.fail({ path: '/v1/apis', status: 502 });
    await session.execute(() => location.reload());
    await waitFor(() => session.execute(() => document.querySelector('main [role="alert"]')), { what: 'the error line', retryErrors: true });
    const state = await shown(session);
    assert.deepEqual(
      { count: state.count, chips: state.chips, titles: state.titles, notes: state.notes },
      { count: null, chips: ['All'], titles: [], notes: ['The marketplace could not be loaded.'] },
    );
    const alert = await session.execute(() => {
      const line = document.querySelector('main [role="alert"]');
      return [line.textContent, getComputedStyle(line).color, line.nextElementSibling?.textContent];
    });
    assert.deepEqual(alert, ['Gateway 502', TONES.danger, 'Try again']);
    await keepScreenshot(session, 'marketplace-failed.png');

    // "Try again" asks once more; the gateway still fails.
    await gw.clearRequests();
    await press(session, 'main button', 'Try again');
    await waitFor(async () => (await gw.requests()).some((r) => r.url === '/v1/apis'), { what: 'a second catalogue request' });
    await session.waitForScript(() => document.querySelector('main [role="alert"]'), { what: 'the error line again' });

    // Once the gateway answers, "Marketplace" in the sidebar is a way out as well.
    await gw.reset();
    await press(session, 'nav button', '◇Marketplace');
    await session.waitForScript(() => document.querySelectorAll('main .grid > button').length === 44 || null, { what: '44 cards' });
    assert.equal((await shown(session)).count, `44${COUNT_LINE}`);
  });

  test('a gateway that never answers ends the load after 30 s with a message and "Try again"', { timeout: 60_000 }, async () => {
    const gw = await gateway.get();
    const { session } = await driven.get();
    await gw.reset();
    await gw.fail({ path: '/v1/apis', hang: true });
    await session.execute(() => location.reload());
    await waitFor(() => session.execute(() => document.querySelector('main')?.textContent.includes('Loading the marketplace…') ?? false), {
      what: 'the loading line',
      retryErrors: true,
    });
    const started = Date.now();
    const alert = await session.waitForScript(() => document.querySelector('main [role="alert"]'), { timeout: 40_000, what: 'the time-out message' });
    const waited = Date.now() - started;
    assert.equal(await alert.text(), 'The gateway did not answer within 30 s.');
    assert.ok(waited > 25_000, `the message came after ${waited} ms`);
    await gw.reset();
    await press(session, 'main button', 'Try again');
    await session.waitForScript(() => document.querySelectorAll('main .grid > button').length === 44 || null, { what: '44 cards' });
  });

  // A benchmark rather than a check: it takes half a minute on the 2-core machine, so it runs
  // only when asked for with TARVO_E2E_BENCH=1, and reports its figures as diagnostics.
  const bench = process.env.TARVO_E2E_BENCH === '1' ? false : 'set TARVO_E2E_BENCH=1 to measure';
  test('one keystroke over a 10 000-entry catalogue (a measurement, reported, not a limit)', { skip: bench }, async (t) => {
    const { session } = await freshMarketplace();
    try {
      // The page's own catalogue request answers a 10 000-entry copy of the demo catalogue (too
      // large for a gateway rule); the marketplace entered anew loads it.
      await session.executeAsync(async () => {
        const original = window.fetch;
        const demo = (await (await original('http://127.0.0.1:8787/v1/apis')).json()).data;
        const data = Array.from({ length: 10_000 }, (_, i) => ({ ...demo[i % demo.length], slug: `api-${i}`, title: `${demo[i % demo.length].title} ${i}` }));
        const body = JSON.stringify({ data });
        window.fetch = (input, init) =>
          String(input).endsWith('/v1/apis') ? Promise.resolve(new Response(body, { headers: { 'content-type': 'application/json' } })) : original(input, init);
      });
      await press(session, 'nav button', '◈Status');
      await press(session, 'nav button', '◇Marketplace');
      await session.waitForScript(() => document.querySelectorAll('main .grid > button').length === 10_000, { timeout: 30_000, what: '10 000 cards' });
      // From the input event to the updated grid (the filter and the page's update of the DOM),
      // and on to the next layout. A blank query shows the same 10 000 cards: one filter pass
      // and a walk over unchanged cards.
      const timings = await session.executeAsync(async () => {
        const input = document.querySelector('main input');
        const grid = document.querySelector('main .grid');
        const results = [];
        for (const query of [' ', '', 'w', 'we', 'wea', 'weat', 'weath', 'weathe', 'weather', 'weather ', 'weather n', 'weather no', 'weather n', '']) {
          const start = performance.now();
          input.value = query;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          // The page renders in a microtask queued by the input handler, so this one runs after it.
          await new Promise((resolve) => queueMicrotask(resolve));
          const updated = performance.now();
          void grid.offsetHeight;
          const laidOut = performance.now();
          results.push({ query, cards: grid.children.length, update: updated - start, layout: laidOut - start });
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return results;
      });
      for (const r of timings) {
        t.diagnostic(`"${r.query}": ${r.cards} cards, filtered and DOM updated after ${r.update.toFixed(1)} ms, laid out after ${r.layout.toFixed(1)} ms`);
      }
      assert.equal(timings.at(-1).cards, 10_000);
    } finally {
      // The next page load brings the page's own fetch back.
      await session.execute(() => setTimeout(() => location.reload(), 0));
    }
  });
});

async function press(session, selector, text) {
  const element = await byText(session, selector, text);
  await element.click();
  return element;
}
