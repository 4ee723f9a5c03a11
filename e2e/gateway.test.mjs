// The page and the demo gateway: the dev build's page reaches the gateway at its build-time
// address, from the application origin, and sees the gateway's injected failures.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { APP_ORIGIN, GATEWAY_PORT, requireTestSession } from './lib/session.mjs'
import { gatewayAndApp } from './lib/gateway-and-app.mjs'

requireTestSession()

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
