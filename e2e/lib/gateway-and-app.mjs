// The pair the page tests share: the demo gateway (on the page's build-time port unless told
// otherwise), and the app driven through WebDriver, started after it so that the page's first
// requests reach it.
import { after } from 'node:test'
import { openApp } from './app.mjs'
import { fixture } from './fixture.mjs'
import { startGateway } from './gateway.mjs'
import { DEMO_KEY } from '../../dev/gateway/server.mjs'

/**
 * Call inside a `describe`: both start on first use and stop in the group's `after`, app first.
 * Options: `gatewayPort` (0 for a free one), `open` (how the app is started: openApp or
 * launchDrivenApp), `prepare(app)` after it has started, `finish(app)` before it closes, and
 * `before` (a fixture started before the app and released after the gateway).
 */
export function gatewayAndApp({ gatewayPort, open = openApp, prepare, finish, before } = {}) {
  const gateway = fixture(
    () => startGateway(gatewayPort === undefined ? {} : { port: gatewayPort }),
    (g) => g.stop(),
  )
  const driven = fixture(
    async () => {
      await before?.get()
      await gateway.get()
      const app = await open()
      try {
        await prepare?.(app)
      } catch (err) {
        await app.close()
        throw err
      }
      return app
    },
    async (app) => {
      try {
        await finish?.(app)
      } finally {
        await app.close()
      }
    },
  )
  after(async () => {
    try {
      await driven.release()
    } finally {
      try {
        await gateway.release()
      } finally {
        await before?.release()
      }
    }
  })
  return { gateway, driven }
}

/**
 * Options for `gatewayAndApp`: the demo key goes into the host's keyring and the page starts again
 * to read it, as on a later launch; it is deleted at the end, so that later test files of the same
 * session start without a key, as on a first launch.
 */
export const withDemoKey = {
  prepare: async (app) => {
    const stored = await app.session.executeAsync((key) => window.__TARVO__.invoke('set_key', { key }), DEMO_KEY)
    if (stored !== null) throw new Error(`set_key answered ${JSON.stringify(stored)}`)
    await app.session.execute(() => location.reload())
    await app.session.waitForText('aside span', '● Key connected', { timeout: 15_000 })
  },
  finish: (app) => app.session.executeAsync(() => window.__TARVO__.invoke('delete_key')),
}
