// Replies far larger than anyone reads in a try-out, in the real window: 64 MiB with its size
// given, and a reply that never ends. The page keeps the first 256 KiB, cancels the rest, says so
// within 2 s, keeps answering all the while, and its web process stays within 300 MiB of where
// it was.
import assert from 'node:assert/strict'
import { readFileSync, readlinkSync } from 'node:fs'
import { describe, test } from 'node:test'
import { gatewayAndApp, withDemoKey } from './lib/gateway-and-app.mjs'
import { descendants } from './lib/process.mjs'
import { requireTestSession } from './lib/session.mjs'
import { sleep, waitFor } from './lib/wait.mjs'

requireTestSession()

const MiB = 1024 * 1024

/** The engine's web processes under the application, by their executable. */
function webProcesses(appPid) {
  return descendants(appPid).filter((p) => {
    try {
      return readlinkSync(`/proc/${p.pid}/exe`).endsWith('/WebKitWebProcess')
    } catch {
      return false
    }
  })
}

/** Resident memory of a process in bytes: its VmRSS, and its PSS where the kernel gives it. */
function memoryOf(pid) {
  const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN) * 1024
  try {
    const rss = field(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS')
    let pss = NaN
    try {
      pss = field(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss')
    } catch {}
    return { rss, pss }
  } catch {
    return { rss: 0, pss: 0 }
  }
}

/** Samples the web processes' memory every 100 ms until stopped; gives the peak sums. */
function sampleMemory(appPid) {
  const peak = { rss: 0, pss: 0 }
  let running = true
  const sample = () => {
    const sum = { rss: 0, pss: 0 }
    for (const p of webProcesses(appPid)) {
      const m = memoryOf(p.pid)
      sum.rss += m.rss
      sum.pss += m.pss
    }
    peak.rss = Math.max(peak.rss, sum.rss)
    peak.pss = Math.max(peak.pss, sum.pss)
    return sum
  }
  const start = sample()
  const loop = (async () => {
    while (running) {
      sample()
      await sleep(100)
    }
  })()
  return {
    start,
    async stop() {
      running = false
      await loop
      sample()
      return peak
    },
  }
}

async function press(session, selector, text) {
  await (await session.waitForText(selector, text)).click()
}

describe('a reply larger than the page reads, in the real window', { timeout: 180_000 }, () => {
  const { gateway, driven } = gatewayAndApp(withDemoKey)

  const cases = [
    {
      name: '64 MiB with its size given',
      path: '/bytes/64m',
      note: 'The reply was cut at 256.0 KB; the rest was not downloaded. The gateway gave its size as 64.0 MB.',
    },
    {
      name: 'a reply that never ends',
      path: '/stream',
      note: 'The reply was cut at 256.0 KB; the rest was not downloaded. The gateway did not give its size.',
    },
  ]
  for (const c of cases) {
    test(`${c.name}: the note within 2 s, the page answering, the web process within 300 MiB`, async () => {
      const gw = await gateway.get()
      const { session, pid } = await driven.get()
      await gw.reset()
      await press(session, 'nav button', '◇Marketplace')
      await press(session, 'main .grid > button h2', 'HTTP Echo')
      await session.waitForText('main h1', 'HTTP Echo')
      await press(session, 'main button[aria-expanded] span', c.path)
      await session.waitForText('main button.btn-primary', 'Send request')
      assert.ok(webProcesses(pid).length > 0, 'no web process found under the application')

      // The page notes when the note shows, and the longest time its thread was held up: a timer
      // due every 20 ms that comes late by that much (a script, a layout or a paint held it).
      await session.execute(() => {
        const watch = { sent: 0, noted: 0, longestStall: 0, stop: false }
        window.__replyWatch = watch
        new MutationObserver((_changes, observer) => {
          if (document.querySelector('[data-reply-cut]')) {
            watch.noted = performance.now()
            observer.disconnect()
          }
        }).observe(document.body, { childList: true, subtree: true })
        let last = performance.now()
        const timer = setInterval(() => {
          const now = performance.now()
          if (watch.sent) watch.longestStall = Math.max(watch.longestStall, now - last - 20)
          last = now
          if (watch.stop) clearInterval(timer)
        }, 20)
      })
      const memory = sampleMemory(pid)
      const send = await session.waitForText('main button.btn-primary', 'Send request')
      await session.execute(() => (window.__replyWatch.sent = performance.now()))
      await send.click()

      // The page answers at once while the reply comes and after: a script's round trip, again
      // and again for 3 s from the press, and then a press on another control.
      let roundTrip = 0
      for (const until = Date.now() + 3000; Date.now() < until;) {
        const started = Date.now()
        assert.equal(await session.execute(() => 6 * 7), 42)
        roundTrip = Math.max(roundTrip, Date.now() - started)
      }
      await session.waitForScript(() => window.__replyWatch.noted > 0, {
        timeout: 15_000,
        what: 'the note that the reply was cut',
      })
      const started = Date.now()
      const summary = await session.waitForElement('details[data-reply-headers] summary')
      // In the middle of the view, not under the title bar.
      await session.execute((element) => element.scrollIntoView({ block: 'center' }), summary)
      await summary.click()
      await session.waitForScript(() => document.querySelector('details[data-reply-headers]')?.open === true, {
        timeout: 2000,
        what: 'the reply headers to unfold on a click',
      })
      const unfold = Date.now() - started
      // Room for a late surge of memory after the cut.
      await sleep(1000)
      const watch = await session.execute(() => {
        window.__replyWatch.stop = true
        return window.__replyWatch
      })
      const peak = await memory.stop()

      const shown = await session.execute(() => ({
        note: document.querySelector('[data-reply-cut]')?.textContent ?? null,
        status: Array.from(document.querySelectorAll('main span')).find((s) => s.textContent.startsWith('status '))
          ?.textContent,
        length: document.querySelector('main pre')?.textContent.length ?? null,
        firstLine: document.querySelector('main pre')?.textContent.slice(0, 14) ?? null,
        facts: document.querySelector('[data-reply-facts]')?.textContent ?? null,
      }))
      const figures = {
        noteMs: Math.round(watch.noted - watch.sent),
        longestStallMs: Math.round(watch.longestStall),
        roundTripMs: roundTrip,
        unfoldMs: unfold,
        rssGrowthMiB: +((peak.rss - memory.start.rss) / MiB).toFixed(1),
        pssGrowthMiB: +((peak.pss - memory.start.pss) / MiB).toFixed(1),
      }
      console.log(`${c.name}: ${JSON.stringify(figures)}`)
      assert.deepEqual(shown, {
        note: c.note,
        status: 'status 200 · text/plain',
        length: 256 * 1024,
        firstLine: 'line 000000001',
        facts: shown.facts,
      })
      assert.match(shown.facts, / · 256\.0 KB$/)
      // Measured from the press, which comes before the first bytes.
      assert.ok(figures.noteMs < 2000, `the note showed ${figures.noteMs} ms after the press`)
      assert.ok(figures.longestStallMs < 1000, `the page stood still for ${figures.longestStallMs} ms`)
      assert.ok(roundTrip < 1000, `a script took ${roundTrip} ms to come back`)
      assert.ok(unfold < 1000, `the headers took ${unfold} ms to unfold`)
      assert.ok(figures.rssGrowthMiB < 300, `the web process grew by ${figures.rssGrowthMiB} MiB`)

      // The rest of the reply is not downloaded: the gateway's stream ends with the page's cut.
      await waitFor(async () => (await gw.streams()).open === 0, {
        timeout: 5000,
        what: 'the gateway to stop sending once the page cut the reply',
      })
    })
  }
})
