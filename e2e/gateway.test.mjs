// The page and the demo gateway: the dev build's page reaches the gateway at its build-time
// address, from the application origin, and sees the gateway's injected failures; no answer of
// the gateway is kept by the engine's cache to answer a later request in its stead.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { APP_ORIGIN, GATEWAY_PORT, requireTestSession } from './lib/session.mjs'
import { gatewayAndApp } from './lib/gateway-and-app.mjs'

requireTestSession()

const REDIRECT_MESSAGE =
  'The gateway answered with a redirect to another address. TarvoLink does not follow it, so your key stays with the gateway; try again later.'

describe('the page with the demo gateway', { timeout: 60_000 }, () => {
  const { gateway, driven } = gatewayAndApp()

  test('the page loads its font stylesheet from the gateway at the build-time address', async () => {
    const gw = await gateway.get()
    await driven.get()
    assert.equal(gw.port, GATEWAY_PORT)
    await gw.waitForRequest((r) => r.method === 'GET' && r.url.startsWith('/css2?'), {
      what: `the page's font stylesheet request at ${gw.url}/css2`,
    })
  })

  test('a redirect answered once is not kept: "Try again" reaches the gateway and shows the catalogue', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.reset()
    // A permanent redirect without cache headers: an engine may keep it for good on its own.
    await gw.fail({ path: '/v1/apis', status: 301, location: 'http://127.0.0.1:9/elsewhere', times: 1 })
    await gw.clearRequests()
    await session.execute(() => location.reload())
    const alert = await session.waitForText('main [role="alert"]', REDIRECT_MESSAGE, { timeout: 15_000 })
    assert.ok(alert)
    assert.deepEqual(await gw.rules(), [], 'the redirect was answered once')
    await gw.clearRequests()

    await (await session.waitForText('main button', 'Try again')).click()
    await gw.waitForRequest((r) => r.method === 'GET' && r.url === '/v1/apis', {
      what: 'the catalogue request of "Try again" at the gateway',
    })
    await session.waitForScript(
      () =>
        Array.from(document.querySelectorAll('main p')).some(
          (p) => p.textContent === '44 APIs · one Tarvo key reaches all of them',
        ),
      { timeout: 10_000, what: 'the catalogue after "Try again"' },
    )
    // And a reload asks the gateway again too.
    await gw.clearRequests()
    await session.execute(() => location.reload())
    await gw.waitForRequest((r) => r.method === 'GET' && r.url === '/v1/apis', {
      what: 'the catalogue request of the reload at the gateway',
    })
  })

  // What the page sees of one cross-origin call, with and without a fault rule on the gateway.
  const cases = [
    { name: 'a normal reply', rule: null, status: 200, type: 'application/json' },
    { name: 'an injected 503', rule: { path: '/v1/apis', status: 503 }, status: 503, type: 'application/json' },
    {
      name: 'an injected plain-text body',
      rule: { path: '/v1/apis', status: 502, body: 'bad gateway' },
      status: 502,
      type: 'text/plain',
    },
  ]
  for (const c of cases) {
    test(`a call from the page gets ${c.name}`, async () => {
      const gw = await gateway.get()
      const { session } = await driven.get()
      await gw.reset()
      await gw.clearRequests()
      if (c.rule) await gw.fail(c.rule)
      const reply = await session.executeAsync(async (url) => {
        const r = await fetch(url, { headers: { accept: 'application/json' } })
        return { status: r.status, type: r.headers.get('content-type'), body: await r.text() }
      }, `${gw.url}/v1/apis`)
      assert.equal(reply.status, c.status, reply.body)
      assert.equal(reply.type?.split(';')[0], c.type)
      if (c.rule?.body) assert.equal(reply.body, c.rule.body)
      const seen = await gw.waitForRequest((r) => r.url === '/v1/apis', { what: 'the call in the gateway log' })
      assert.equal(seen.origin, APP_ORIGIN, 'the call did not come from the application origin')
    })
  }
})
