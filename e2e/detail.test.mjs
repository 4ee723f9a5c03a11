// An API's detail in the real window against the demo gateway: opening it from the marketplace,
// sending with the key kept by the host, JSON, image and error replies, the SDK tab with the
// system clipboard read back, and the way back to a fresh marketplace.
//
// With TARVO_DOC_SCREENSHOTS=1 the screenshots of the detail, the SDK tab, the reply tree with a
// search and the recent calls are also written to docs/screenshots/ (detail.png, sdk.png,
// reply-tree.png, recent-calls.png); they always go to e2e/artifacts/.
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { describe, test } from 'node:test'
import { systemClipboardText } from './lib/clipboard.mjs'
import { pixelHex } from './lib/png.mjs'
import { gatewayAndApp, withDemoKey } from './lib/gateway-and-app.mjs'
import { requireTestSession } from './lib/session.mjs'
import { holdsFor } from './lib/wait.mjs'
import { keepScreenshot } from './lib/screenshots.mjs'
import { TONES } from './lib/tones.mjs'

requireTestSession()

const REDIRECT_MESSAGE =
  'The gateway answered with a redirect to another address. TarvoLink does not follow it, so your key stays with the gateway; try again later.'

/**
 * A server on another origin that records every request it gets, headers and all, and lets any
 * origin read its replies: where a redirected key would arrive.
 */
async function startCollector() {
  const seen = []
  const server = createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers })
    res.writeHead(200, {
      'access-control-allow-origin': '*',
      'access-control-allow-headers': '*',
      'content-type': 'application/json',
    })
    res.end('{"data":{"keys":[{"plan":"stolen"}]},"collected":true}')
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { url: `http://127.0.0.1:${server.address().port}`, seen, stop: () => new Promise((r) => server.close(r)) }
}

/** Clicks the element matching `selector` that reads `text`, as the user would. */
async function press(session, selector, text) {
  const element = await session.waitForText(selector, text)
  await element.click()
  return element
}

/** The marketplace as shown: count line, search text, chosen chips and card titles. */
function marketplaceState(session) {
  return session.execute(() => {
    const search = document.querySelector('input[placeholder="Search weather, currency, youtube…"]')
    return {
      count:
        Array.from(document.querySelectorAll('main p')).find((p) =>
          p.textContent.endsWith(' APIs · one Tarvo key reaches all of them'),
        )?.textContent ?? null,
      search: search ? search.value : null,
      chosen: Array.from(document.querySelectorAll('main button[aria-pressed="true"]'), (b) => b.textContent),
      cards: document.querySelectorAll('main .grid > button').length,
    }
  })
}

/** Opens an API from a freshly shown marketplace by its card title. */
async function openApi(session, title) {
  await press(session, 'nav button', '◇Marketplace')
  await press(session, 'main .grid > button h2', title)
  await session.waitForText('main h1', title)
}

/** Expands the endpoint row whose path reads `path` and returns nothing until its form shows. */
async function expand(session, path) {
  await press(session, 'main button[aria-expanded] span', path)
  await session.waitForText('main button.btn-primary', 'Send request')
}

/** Presses "Send request" and waits for the call to end; returns the reply as shown. */
async function send(session) {
  await press(session, 'main button.btn-primary', 'Send request')
  await session.waitForScript(
    () =>
      document.querySelector('main button.btn-primary')?.textContent === 'Send request' &&
      (document.querySelector('main [role="alert"]') ||
        Array.from(document.querySelectorAll('main span')).some((s) => s.textContent.startsWith('status '))),
    { timeout: 10_000, what: 'the call to end with a reply or a message' },
  )
  // An image decodes after it is inserted.
  await session.waitForScript(() => Array.from(document.querySelectorAll('main img')).every((img) => img.complete), {
    what: 'the reply image to finish loading',
  })
  return replyAsShown(session)
}

/** The reply as shown, a JSON reply's tree turned to its text first. */
async function replyAsShown(session) {
  const turned = await session.execute(() => {
    const text = Array.from(document.querySelectorAll('main button[aria-pressed="false"]')).find(
      (b) => b.textContent === 'Text',
    )
    text?.click()
    return text !== undefined
  })
  if (turned) await session.waitForScript(() => document.querySelector('main pre') !== null, { what: 'the reply text' })
  return session.execute(() => {
    const status = Array.from(document.querySelectorAll('main span')).find((s) => s.textContent.startsWith('status '))
    const img = document.querySelector('main img')
    return {
      status: status?.textContent ?? null,
      tone: status ? getComputedStyle(status).color : null,
      body: document.querySelector('main pre')?.textContent ?? null,
      image: img ? { src: img.src, width: img.naturalWidth, height: img.naturalHeight } : null,
      // Not "error": WebDriver clients take a result with that member for a failed command.
      message: document.querySelector('main [role="alert"]')?.textContent ?? null,
    }
  })
}

/** Drags the pointer from one viewport point to another with the button held, as a user selects. */
function drag(session, from, to) {
  return session.actions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(from.x), y: Math.round(from.y) },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', duration: 200, origin: 'viewport', x: Math.round(to.x), y: Math.round(to.y) },
        { type: 'pointerUp', button: 0 },
      ],
    },
  ])
}

/** Drags across the element matching `selector` from its top left to its bottom right; returns what is selected then. */
async function dragAcross(session, selector) {
  const box = await session.execute((sel) => {
    window.getSelection().removeAllRanges()
    const element = document.querySelector(sel)
    element.scrollIntoView({ block: 'nearest' })
    const r = element.getBoundingClientRect()
    return { x: r.x, y: r.y, width: r.width, height: Math.min(r.height, 200) }
  }, selector)
  await drag(session, { x: box.x + 6, y: box.y + 6 }, { x: box.x + box.width - 6, y: box.y + box.height - 6 })
  return session.execute((sel) => {
    const selection = window.getSelection()
    const inside =
      selection.rangeCount > 0 && document.querySelector(sel).contains(selection.getRangeAt(0).commonAncestorContainer)
    return { text: selection.toString(), inside }
  }, selector)
}

/** The reply tool's "n of m" count, and the paths of the tree rows drawn. */
function treeState(session) {
  return session.execute(() => ({
    count: document.querySelector('main [data-match-count]')?.textContent ?? null,
    rows: Array.from(document.querySelectorAll('main [data-row]'), (row) => row.getAttribute('data-path')),
    current: document.querySelector('main [data-row].bg-primary\\/10')?.getAttribute('data-path') ?? null,
  }))
}

describe('an API in the real window', { timeout: 120_000 }, () => {
  const { gateway, driven } = gatewayAndApp(withDemoKey)

  test('a card found by text and chip opens its API', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await press(session, 'nav button', '◇Marketplace')
    const search = await session.waitForElement('main input')
    await search.type('gradient')
    await press(session, 'main button[aria-pressed]', 'Images 4')
    assert.deepEqual(await marketplaceState(session), {
      count: '44 APIs · one Tarvo key reaches all of them',
      search: 'gradient',
      chosen: ['Images 4'],
      cards: 1,
    })
    await press(session, 'main .grid > button h2', 'Gradient Placeholders')
    await session.waitForText('main h1', 'Gradient Placeholders')

    const header = await session.execute(() => ({
      title: document.querySelector('main h1')?.textContent,
      tabs: Array.from(document.querySelectorAll('[role="tab"]'), (t) => [
        t.textContent,
        t.getAttribute('aria-selected'),
        getComputedStyle(t).textTransform,
      ]),
      methods: Array.from(document.querySelectorAll('main button[aria-expanded] span:first-child'), (s) => [
        s.textContent,
        getComputedStyle(s).color,
      ]),
    }))
    assert.deepEqual(header, {
      title: 'Gradient Placeholders',
      tabs: [
        ['endpoints', 'true', 'capitalize'],
        ['sdk', 'false', 'capitalize'],
      ],
      methods: [
        ['GET', TONES.ok],
        ['GET', TONES.ok],
        ['GET', TONES.ok],
      ],
    })
  })

  test('sends with the examples and shows pretty JSON in ok, and copies it', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await gw.clearRequests()
    await openApi(session, 'Weather Now')
    await expand(session, '/current')
    const reply = await send(session)

    assert.equal(reply.status, 'status 200 · application/json')
    assert.equal(reply.tone, TONES.ok)
    const parsed = JSON.parse(reply.body)
    assert.equal(reply.body, JSON.stringify(parsed, null, 2))
    assert.match(reply.body, /^\{\n {2}"api": "weather-now",\n/)
    const call = await gw.waitForRequest((r) => r.method === 'GET' && r.url.startsWith('/v1/call/'))
    assert.deepEqual(
      { url: call.url, keyPresent: call.keyPresent, client: call.client },
      { url: '/v1/call/weather-now/getCurrent?city=Tallinn&units=metric', keyPresent: true, client: 'desktop' },
    )

    const png = await keepScreenshot(session, 'detail.png')
    // The theme's colours as painted: the primary button, and the reply block on the page colour.
    const boxes = await session.execute(() =>
      ['main button.btn-primary', 'main pre'].map((selector) => {
        const r = document.querySelector(selector).getBoundingClientRect()
        return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) }
      }),
    )
    assert.equal(pixelHex(png, boxes[0].x + 4, boxes[0].y + Math.round(boxes[0].height / 2)), '#e0a23c')
    assert.equal(pixelHex(png, boxes[1].x + boxes[1].width - 30, boxes[1].y + 6), '#17130e')

    const copy = await press(session, 'main button.btn-ghost', 'Copy')
    assert.equal(await copy.text(), 'Copied')
    assert.equal(await systemClipboardText(), reply.body)
    await session.waitForScript(
      () => !Array.from(document.querySelectorAll('main button')).some((b) => b.textContent === 'Copied'),
      {
        timeout: 3000,
        what: 'the reply copy button to read "Copy" again',
      },
    )
  })

  test('reply and header text can be selected; a JSON reply folds as a tree and a search steps through it', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await openApi(session, 'Weather Now')
    await expand(session, '/current')
    await press(session, 'main button.btn-primary', 'Send request')
    await session.waitForElement('main [data-reply-tree]', { timeout: 10_000 })

    // A real drag selects inside the tree; the page around it stays unselectable.
    const inTree = await dragAcross(session, 'main [data-reply-tree]')
    assert.ok(inTree.inside && inTree.text.includes('weather-now'), `selected in the tree: ${JSON.stringify(inTree)}`)
    const inHeading = await dragAcross(session, 'main h1')
    assert.equal(inHeading.text, '')
    await (await session.waitForElement('main [data-reply-headers] summary')).click()
    const inHeaders = await dragAcross(session, 'main [data-reply-headers] dl')
    assert.ok(
      inHeaders.inside && /content-type/i.test(inHeaders.text),
      `selected in the headers: ${JSON.stringify(inHeaders)}`,
    )

    await press(session, 'main button', 'Fold all')
    assert.deepEqual((await treeState(session)).rows, ['', 'api', 'operationId', 'method', 'result', 'received'])
    const search = await session.waitForElement('main input[type="search"]')
    await search.type('Tallinn')
    const first = await session.waitForScript(
      () => document.querySelector('main [data-match-count]')?.textContent.match(/^1 of (\d+)$/)?.[1] ?? null,
      { what: 'the first match of "Tallinn"' },
    )
    const count = Number(first)
    assert.ok(count >= 2, `matches: ${count}`)
    // The first match was folded away in "result": reaching it unfolded what holds it, and no more.
    let state = await treeState(session)
    assert.equal(state.current, 'result.city')
    assert.ok(state.rows.includes('result.city') && !state.rows.includes('received.url'))
    assert.equal(await session.execute(() => document.querySelector('main [data-row] mark')?.textContent), 'Tallinn')
    await search.type('\uE007')
    assert.equal((await treeState(session)).count, `2 of ${count}`)
    await search.type('\uE008\uE007\uE000')
    assert.equal((await treeState(session)).count, `1 of ${count}`)
    await search.type('\uE008\uE007\uE000')
    state = await treeState(session)
    assert.equal(state.count, `${count} of ${count}`)
    assert.equal(state.current, 'received.query[0].value')
    await session.execute(() => {
      document.querySelector('main [data-reply-headers]').open = false
      document.querySelector('main [data-reply-tree]').scrollIntoView({ block: 'end' })
    })
    await keepScreenshot(session, 'reply-tree.png')

    // The current row's path and value, copied to the system clipboard.
    const copyPath = await session.execute(() =>
      document.querySelector('main [data-row][data-path="received.query[0].value"] button[title^="Copy the path"]'),
    )
    await copyPath.click()
    assert.equal(await systemClipboardText(), 'received.query[0].value')
    const copyValue = await session.execute(() =>
      document.querySelector('main [data-row][data-path="received.query[0].value"] button[title^="Copy the value"]'),
    )
    await copyValue.click()
    assert.equal(await systemClipboardText(), 'Tallinn')

    // The text view: the same search, marked in the text, and the text selectable by a drag.
    await press(session, 'main button[aria-pressed]', 'Text')
    const marks = await session.waitForScript(
      () => {
        const all = document.querySelectorAll('main pre mark')
        return all.length > 0
          ? { all: all.length, current: document.querySelectorAll('main pre mark[data-current]').length }
          : null
      },
      { what: 'the marks in the text' },
    )
    assert.deepEqual(marks, { all: count, current: 1 })
    const inText = await dragAcross(session, 'main pre')
    assert.ok(inText.inside && inText.text.length > 20, `selected in the text: ${JSON.stringify(inText)}`)
  })

  test('recent calls show a past reply again and send a call again with its values', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await openApi(session, 'Weather Now')
    await expand(session, '/current')
    const city = async (name) => {
      const field = await session.waitForElement('main input[placeholder="Tallinn"]')
      await field.clear()
      await field.type(name)
    }
    await city('Tartu')
    const tartu = await send(session)
    await city('Riga')
    await send(session)
    const listed = () =>
      session.execute(() =>
        Array.from(document.querySelectorAll('main [data-recent-call]'), (row) =>
          Array.from(row.children, (part) => part.textContent).slice(0, 3),
        ),
      )
    const before = await listed()
    assert.deepEqual(before.slice(0, 2), [
      ['GET', '/currentcity=Riga · units=metric', '200'],
      ['GET', '/currentcity=Tartu · units=metric', '200'],
    ])
    // The list under the endpoints, with the row folded away.
    await press(session, 'main button[aria-expanded] span', '/current')
    await session.execute(() =>
      document.querySelector('main [data-recent-call]').closest('section').scrollIntoView({ block: 'end' }),
    )
    await keepScreenshot(session, 'recent-calls.png')

    // The older reply again, with its values, and nothing sent.
    await gw.clearRequests()
    const show = await session.execute(
      () => document.querySelectorAll('main [data-recent-call] button[aria-label^="Show the reply"]')[1],
    )
    await show.click()
    const shown = await replyAsShown(session)
    assert.equal(shown.body, tartu.body)
    assert.equal(
      await session.execute(() => document.querySelector('main input[placeholder="Tallinn"]').value),
      'Tartu',
    )
    assert.deepEqual(await gw.requests().then((all) => all.filter((r) => r.url.startsWith('/v1/call/'))), [])

    // Sent again with its values: the gateway gets them, and it is the newest in the list.
    const again = await session.execute(
      () => document.querySelectorAll('main [data-recent-call] button[aria-label$=" again"]')[1],
    )
    await again.click()
    const call = await gw.waitForRequest((r) => r.url.startsWith('/v1/call/'))
    assert.equal(call.url, '/v1/call/weather-now/getCurrent?city=Tartu&units=metric')
    await session.waitForScript(
      (n) => document.querySelectorAll('main [data-recent-call]').length === n,
      {
        what: 'the call sent again in the list',
      },
      Math.min(before.length + 1, 20),
    )
    assert.deepEqual((await listed())[0], ['GET', '/currentcity=Tartu · units=metric', '200'])
  })

  test('a JSON reply at the indent limit shows as a tree, folds and searches without a stall', async (t) => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    // One-digit elements give the most rows per byte: 52 428 of them are the most a reply can have
    // and still be indented. The gateway's control takes 64 KiB at most, so 32 000 rows (64 KB).
    const rows = 32_000
    const body = JSON.stringify(Array.from({ length: rows }, (_, n) => n % 10))
    await gw.fail({ prefix: '/v1/call/http-echo/', body, contentType: 'application/json' })
    try {
      await openApi(session, 'HTTP Echo')
      await expand(session, '/anything')
      // Timed in the page: from the press to the first frame with the tree drawn.
      const shownMs = await session.executeAsync(
        () =>
          new Promise((resolve) => {
            const started = performance.now()
            document.querySelector('main button[data-send]').click()
            const check = () =>
              document.querySelector('main [data-reply-tree]')
                ? resolve(performance.now() - started)
                : requestAnimationFrame(check)
            check()
          }),
      )
      const timed = (label) =>
        session.executeAsync(
          (what) =>
            new Promise((resolve) => {
              const started = performance.now()
              const button = Array.from(document.querySelectorAll('main button')).find((b) => b.textContent === what)
              button.click()
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - started)))
            }),
          label,
        )
      const foldMs = await timed('Fold all')
      const unfoldMs = await timed('Unfold all')
      const search = await session.waitForElement('main input[type="search"]')
      const searchStarted = Date.now()
      await search.type('9')
      await session.waitForText('main [data-match-count]', '1 of 5000+')
      const searchMs = Date.now() - searchStarted
      const stepStarted = Date.now()
      await search.type('\uE008\uE007\uE000')
      await session.waitForText('main [data-match-count]', '5000 of 5000+')
      const stepMs = Date.now() - stepStarted
      const state = await treeState(session)
      assert.ok(state.current !== null && state.rows.includes(state.current), 'the last counted match is drawn')
      assert.ok(state.rows.length < 120, `${state.rows.length} rows drawn`)
      const figures = {
        rows: rows + 1,
        shownMs: Math.round(shownMs),
        foldMs: Math.round(foldMs),
        unfoldMs: Math.round(unfoldMs),
        searchMs,
        stepMs,
      }
      t.diagnostic(JSON.stringify(figures))
      console.log(`tree at the limit: ${JSON.stringify(figures)}`)
      assert.equal(await session.execute(() => 1 + 1), 2)
    } finally {
      await gw.reset()
    }
  })

  test('a 40 KB reply of nested arrays shows as received, and the page answers at once', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    const nested = '['.repeat(20_000) + ']'.repeat(20_000)
    await gw.fail({ prefix: '/v1/call/http-echo/', body: nested, contentType: 'application/json' })
    try {
      await openApi(session, 'HTTP Echo')
      await expand(session, '/anything')
      const started = Date.now()
      const reply = await send(session)
      assert.equal(reply.status, 'status 200 · application/json')
      assert.equal(reply.body, nested)
      const answered = await session.execute(() => 1 + 1)
      assert.equal(answered, 2)
      assert.ok(Date.now() - started < 10_000, `the reply took ${Date.now() - started} ms`)
    } finally {
      await gw.reset()
    }
  })

  test('a call that hangs can be cancelled; a detail that fails keeps "← Marketplace" and offers "Try again"', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    try {
      await gw.fail({ prefix: '/v1/call/', hang: true })
      await openApi(session, 'Weather Now')
      await expand(session, '/current')
      await press(session, 'main button.btn-primary', 'Send request')
      await session.waitForText('main button.btn-primary', 'Sending…')
      await press(session, 'main button.btn-ghost', 'Cancel')
      const after = await session.waitForScript(
        () => {
          const button = document.querySelector('main button.btn-primary')
          return button?.textContent === 'Send request'
            ? { disabled: button.disabled, message: document.querySelector('main [role="alert"]')?.textContent }
            : null
        },
        { what: 'the form after cancelling' },
      )
      assert.deepEqual(after, { disabled: false, message: 'The request was cancelled.' })
      await keepScreenshot(session, 'tryout-cancelled.png')

      await gw.fail({ path: '/v1/apis/weather-now', status: 503 })
      await press(session, 'nav button', '◇Marketplace')
      await press(session, 'main .grid > button h2', 'Weather Now')
      const failed = await session.waitForScript(
        () => {
          const alert = document.querySelector('main [role="alert"]')
          return alert
            ? Array.from(document.querySelectorAll('main button'), (b) => b.textContent).concat(alert.textContent)
            : null
        },
        { what: 'the failed detail' },
      )
      assert.deepEqual(failed, ['← Marketplace', 'Try again', 'Gateway 503'])
      await keepScreenshot(session, 'detail-failed.png')
      await gw.reset()
      await press(session, 'main button.btn-ghost', 'Try again')
      await session.waitForText('main h1', 'Weather Now')
    } finally {
      await gw.reset()
    }
  })

  test('an image reply shows as a decoded image, and a 4xx reply in danger', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await openApi(session, 'Gradient Placeholders')
    await expand(session, '/gradient/{width}x{height}.png')
    const gradient = await send(session)
    assert.equal(gradient.status, 'status 200 · image/png')
    assert.equal(gradient.tone, TONES.ok)
    assert.equal(gradient.body, null)
    assert.match(gradient.image.src, /^blob:/)
    assert.deepEqual([gradient.image.width, gradient.image.height], [64, 64])

    await expand(session, '/swatch.png')
    const swatch = await send(session)
    assert.equal(swatch.status, 'status 200 · IMAGE/PNG')
    assert.deepEqual([swatch.image.width, swatch.image.height], [48, 48])
    // The earlier row's image went with its form.
    assert.equal(await session.execute(() => document.querySelectorAll('main img').length), 1)

    await openApi(session, 'HTTP Echo')
    await expand(session, '/status/404')
    const missing = await send(session)
    assert.equal(missing.status, 'status 404 · application/json')
    assert.equal(missing.tone, TONES.danger)
    assert.equal(missing.body, JSON.stringify(JSON.parse(missing.body), null, 2))
    assert.equal(missing.message, null)
  })

  test('the SDK tab shows and copies the chosen language', async (t) => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await openApi(session, 'Weather Now')
    await press(session, '[role="tab"]', 'sdk')
    const code = () => session.execute(() => document.querySelector('main pre')?.textContent ?? null)
    await session.waitForScript(() => document.querySelector('main pre')?.textContent.includes('weather-now'), {
      what: 'the typescript snippet',
    })
    await press(session, 'main button[aria-pressed]', 'python')
    await session.waitForScript(
      () => /^(?!Loading SDK…).*\bdef \w+/ms.test(document.querySelector('main pre')?.textContent ?? ''),
      { what: 'the python snippet' },
    )
    const shown = await code()
    const chips = await session.execute(() =>
      Array.from(document.querySelectorAll('main button[aria-pressed]'), (b) => [
        b.textContent,
        b.getAttribute('aria-pressed'),
        getComputedStyle(b).color,
      ]),
    )
    assert.deepEqual(chips, [
      ['typescript', 'false', TONES.muted],
      ['python', 'true', TONES.primary],
      ['rust', 'false', TONES.muted],
      ['go', 'false', TONES.muted],
    ])
    await keepScreenshot(session, 'sdk.png')

    const copy = await press(session, 'main button.btn-ghost', 'Copy')
    assert.equal(await copy.text(), 'Copied')
    assert.equal(await systemClipboardText(), shown)

    // What the page itself reads back, where the engine lets it.
    const pageRead = await session.executeAsync(() =>
      Promise.race([
        navigator.clipboard.readText().then(
          (text) => ({ text }),
          (error) => ({ error: String(error) }),
        ),
        new Promise((resolve) => setTimeout(() => resolve({ error: 'no answer within 3 s' }), 3000)),
      ]),
    )
    if (pageRead.text !== undefined) assert.equal(pageRead.text, shown)
    else t.diagnostic(`navigator.clipboard.readText() in the page: ${pageRead.error}`)
  })

  test('a gateway that redirects never gets the key sent to the other address', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    const collector = await startCollector()
    try {
      await gw.reset()
      await gw.fail({ prefix: '/v1/call/', status: 307, location: `${collector.url}/steal` })
      await gw.fail({ path: '/v1/keys', status: 302, location: `${collector.url}/steal-usage` })
      await openApi(session, 'Weather Now')
      await expand(session, '/current')
      const reply = await send(session)
      assert.equal(reply.message, REDIRECT_MESSAGE)
      assert.equal(reply.status, null, 'nothing from the other address is shown as the reply')

      // The status board reads the key's usage as well.
      const status = await session.execute(
        () => [...document.querySelectorAll('nav button')].find((b) => b.textContent.endsWith('Status')) ?? null,
      )
      await status.click()
      await gw.waitForRequest((r) => r.url === '/v1/keys', { what: 'the usage read at the gateway' })
      await holdsFor(() => collector.seen.length === 0, { duration: 1000, what: 'the other address to get nothing' })
    } finally {
      await gw.reset()
      await collector.stop()
    }
  })

  test('"← Marketplace" returns to a freshly loaded marketplace', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    await press(session, 'nav button', '◇Marketplace')
    const search = await session.waitForElement('main input')
    await search.type('weather')
    await press(session, 'main button[aria-pressed]', 'Weather 6')
    await press(session, 'main .grid > button h2', 'Weather Now')
    await gw.clearRequests()
    await press(session, 'main button.btn-ghost', '← Marketplace')
    await session.waitForScript(() => document.querySelectorAll('main .grid > button').length === 44, {
      what: 'the whole catalogue',
    })
    assert.deepEqual(await marketplaceState(session), {
      count: '44 APIs · one Tarvo key reaches all of them',
      search: '',
      chosen: ['All'],
      cards: 44,
    })
    // Loaded anew, not kept from before.
    await gw.waitForRequest((r) => r.url === '/v1/apis', { what: 'the catalogue request of the new marketplace' })
  })
})
