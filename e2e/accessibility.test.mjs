// axe-core inside the real window, over every view the user reaches: the marketplace, an API's
// detail with a reply, its SDK tab, the status board and the settings, with the update bar shown
// throughout. No critical or serious finding is allowed, except colour contrast in the theme's
// own look; with the page's rules for more contrast in force, none at all.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { after, describe, test } from 'node:test'
import { openApp } from './lib/app.mjs'
import { fixture } from './lib/fixture.mjs'
import { startGateway } from './lib/gateway.mjs'
import { requireTestSession } from './lib/session.mjs'
import { startUpdateServer } from './lib/update-server.mjs'

requireTestSession()

const DEMO_KEY = 'tvk_live_demo_7f3a9c2e5b8d4f10'
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

/** The critical and serious findings of axe on the page as it is now, one line each. */
async function findings(session) {
  // Let a view's entrance animation end: axe reads the colours as they are drawn.
  await new Promise((resolve) => setTimeout(resolve, 400))
  return session.executeAsync(async () => {
    // eslint-disable-next-line no-undef
    const result = await axe.run(document, { resultTypes: ['violations'] })
    return result.violations
      .filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)
  })
}

/** Every view in turn, from a freshly loaded page; answers the findings by view. */
async function sweep(session, { before } = {}) {
  const found = {}
  await session.execute(() => location.reload())
  await session.waitForText('aside span', '● Key connected')
  await before?.()
  await session.execute(AXE_SOURCE + '\nreturn typeof window.axe')
  await session.waitForScript(
    () => Array.from(document.querySelectorAll('button')).some((b) => b.textContent === 'Update now') || null,
    {
      timeout: 15_000,
      what: 'the update bar',
    },
  )

  await session.waitForScript(() => document.querySelectorAll('main .grid > button').length > 0 || null, {
    timeout: 15_000,
    what: 'the catalogue',
  })
  found.marketplace = await findings(session)

  await (await session.waitForText('main .grid > button h2', 'HTTP Echo')).click()
  await (await session.waitForText('main button[aria-expanded] span', '/anything')).click()
  await (await session.waitForText('main button[data-send]', 'Send request')).click()
  await (await session.waitForText('main [data-reply-headers] summary', 'Headers (4)')).click()
  found['detail with a reply'] = await findings(session)

  await (await session.waitForText('[role="tab"]', 'sdk')).click()
  await session.waitForScript(() => !document.querySelector('main pre')?.textContent.startsWith('Loading') || null, {
    what: 'the snippet',
  })
  found.sdk = await findings(session)

  await (await session.waitForText('nav button', '◈Status')).click()
  await session.waitForScript(() => document.querySelectorAll('main .tile').length > 0 || null, {
    timeout: 15_000,
    what: 'the status tiles',
  })
  found.status = await findings(session)

  await (await session.waitForText('nav button', '⚙Settings')).click()
  await session.waitForText('main h1', 'Settings')
  found.settings = await findings(session)
  return found
}

/** The findings with those allowed at the theme's own contrast left out. */
const withoutContrast = (found) =>
  Object.fromEntries(
    Object.entries(found).map(([view, lines]) => [view, lines.filter((l) => !l.startsWith('color-contrast '))]),
  )

const NONE = { marketplace: [], 'detail with a reply': [], sdk: [], status: [], settings: [] }

/**
 * Puts the page's rules for `prefers-contrast: more` in force, as the engine does when the desktop
 * asks for more contrast. (The engine under test takes no such request from an Xvfb session: it
 * ignores the GTK theme there, through settings and XSETTINGS alike.) Answers how many rules.
 */
function moreContrast(session) {
  return session.execute(() => {
    let count = 0
    const visit = (rules) => {
      for (const rule of rules) {
        if (rule instanceof CSSMediaRule && /prefers-contrast:\s*more/.test(rule.media.mediaText)) {
          rule.media.mediaText = 'all'
          count++
        }
        if (rule.cssRules) visit(rule.cssRules)
      }
    }
    for (const sheet of document.styleSheets) {
      // The font host's stylesheet is another origin's, closed to scripts, and has no such rule.
      if (sheet.href === null || new URL(sheet.href).origin === location.origin) visit(sheet.cssRules)
    }
    return count
  })
}

describe('axe-core in the real window', { timeout: 240_000 }, () => {
  const servers = fixture(
    async () => {
      const gateway = await startGateway()
      const updates = await startUpdateServer()
      await updates.release({ version: '0.2.0' })
      return { gateway, updates }
    },
    async ({ gateway, updates }) => {
      try {
        await updates.stop()
      } finally {
        await gateway.stop()
      }
    },
  )
  const driven = fixture(
    async () => {
      await servers.get()
      const app = await openApp()
      await app.session.executeAsync((key) => window.__TARVO__.invoke('set_key', { key }), DEMO_KEY)
      return app
    },
    async (app) => {
      await app.session.executeAsync(() => window.__TARVO__.invoke('delete_key')).catch(() => {})
      await app.close()
    },
  )
  after(async () => {
    try {
      await driven.release()
    } finally {
      await servers.release()
    }
  })

  test("in the theme's own look: nothing critical or serious but colour contrast", async (t) => {
    const { session } = await driven.get()
    const found = await sweep(session)
    for (const [view, lines] of Object.entries(found)) for (const line of lines) t.diagnostic(`${view}: ${line}`)
    assert.deepEqual(withoutContrast(found), NONE)
  })

  test('with more contrast asked for: nothing critical or serious at all', async () => {
    const { session } = await driven.get()
    assert.deepEqual(await sweep(session, { before: async () => assert.ok((await moreContrast(session)) > 0) }), NONE)
  })
})
