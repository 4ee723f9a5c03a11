#!/usr/bin/env node
// The status board with a large catalogue, in the real engine: how long the page takes from the
// gateway's replies to the board's tiles and attention rows being in the document, for several
// catalogue sizes measured in the same run, each against the smallest one.
//
// It drives the dev build (the only one WebDriver may drive) through the end-to-end harness,
// against the demo gateway of the dev build, whose catalogue it sizes with
// POST /_control/catalogue. A measurement, not a test: it prints figures and sets no thresholds.
//
// Usage (inside the test session; the gateway port is shared with the end-to-end tests):
//   flock /tmp/tarvo-e2e.lock scripts/with-test-session node bench/status_board.mjs \
//     [--rounds N] [--warmup N] [--sizes 0,500,5000]
import { waitFor } from '../e2e/lib/wait.mjs'
import { benchOptions, control, median, navigate, quantile, runPageBench } from './page_bench.mjs'

const USAGE = 'usage: node bench/status_board.mjs [--rounds N (15)] [--warmup N (2)] [--sizes 0,500,5000]'

/** Rows the attention list should have: the entries that are down or below 95% uptime. */
function attentionCount(entries) {
  return entries.filter((e) => e.uptimeStatus === 'down' || (typeof e.uptime === 'number' && e.uptime < 95)).length
}

// ---- in the page ---------------------------------------------------------------------------------

/**
 * Notes when the bodies of the catalogue and health replies have arrived: the page's fetch gets
 * the same reply, rebuilt from the bytes already read, so what follows (parsing, normalising,
 * deriving the board, rendering) is the page's own work.
 */
function instrument() {
  if (window.__statusBench) return
  const bench = (window.__statusBench = { replies: {}, done: null })
  const original = window.fetch.bind(window)
  window.fetch = async (input, init) => {
    const response = await original(input, init)
    const path = new URL(typeof input === 'string' ? input : input.url, location.href).pathname
    if (path !== '/v1/apis' && path !== '/health') return response
    const body = await response.arrayBuffer()
    bench.replies[path] = performance.now()
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers })
  }
}

/**
 * Watches the main area for the board to be complete: `tiles` tiles and `rows` attention rows, or
 * the empty catalogue's message. Then notes the time, forces style and layout and notes the time
 * again, and notes the start of the task after the next frame.
 */
function arm(tiles, rows) {
  const bench = window.__statusBench
  bench.replies = {}
  // The tiles and the attention rows in view are drawn; both lists are sized for all entries.
  const complete = () => {
    const board = document.querySelector('main [data-tiles]')
    if (!board) return false
    if (tiles === 0) return board.textContent.includes('The catalogue lists no APIs.')
    return (
      board.dataset.count === String(tiles) &&
      board.querySelector('button') !== null &&
      document.querySelector('main [data-attention]')?.dataset.count === String(rows)
    )
  }
  bench.done = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!complete()) return
      const inDom = performance.now()
      observer.disconnect()
      void document.querySelector('main').getBoundingClientRect().height
      const laidOut = performance.now()
      requestAnimationFrame(() =>
        setTimeout(() => {
          const replied = Math.max(bench.replies['/v1/apis'] ?? NaN, bench.replies['/health'] ?? NaN)
          const epoch = (t) => performance.timeOrigin + t
          resolve({
            dom: inDom - replied,
            layout: laidOut - replied,
            frame: performance.now() - replied,
            span: [epoch(replied), epoch(laidOut)],
          })
        }),
      )
    })
    observer.observe(document.getElementById('root'), { childList: true, subtree: true, characterData: true })
  })
}

// ---- driving -------------------------------------------------------------------------------------

async function measure(session, gw, cpu, size) {
  await control(gw, 'catalogue', { size })
  const entries = (await (await fetch(`${gw.url}/v1/apis`)).json()).data
  // Leave the board, so that choosing "Status" creates it afresh and it loads once.
  await navigate(session, 'Settings')
  await waitFor(() => session.execute(() => document.querySelector('main [data-tiles]') === null), {
    timeout: 5000,
    what: 'the status view to go',
  })
  await session.execute(arm, size, attentionCount(entries))
  await navigate(session, 'Status')
  cpu.reset()
  const result = await session.executeAsync(() => window.__statusBench.done)
  if (!Number.isFinite(result.dom)) throw new Error(`no reply time noted for a catalogue of ${size}`)
  // The samples are taken every millisecond or so; let one more land after the span.
  await new Promise((resolve) => setTimeout(resolve, 5))
  return { ...result, cpu: cpu.cpuBetween(...result.span) }
}

const { rounds, warmup, sizes } = benchOptions({
  usage: USAGE,
  rounds: 15,
  warmup: 2,
  sizes: '0,500,5000',
  smallest: 0,
})
runPageBench({
  name: 'status_board',
  sizes,
  warmup,
  rounds,
  instrument,
  measure,
  report(samples) {
    console.log(`${rounds} rounds after ${warmup} warm-up; ms from both replies read (median / p90):`)
    const columns = [
      ['dom', 'in DOM'],
      ['layout', 'laid out'],
      ['frame', 'next frame'],
      ['cpu', 'main-thread CPU to laid out'],
    ]
    console.log(`   size │ ${columns.map(([, title]) => title.padStart(16)).join(' │ ')}`)
    const figures = {}
    for (const size of sizes) {
      figures[size] = Object.fromEntries(
        columns.map(([k]) => {
          const xs = samples[size].map((r) => r[k])
          return [k, { median: median(xs), p90: quantile(xs, 0.9) }]
        }),
      )
      const cells = columns.map(([k]) =>
        `${figures[size][k].median.toFixed(1)} / ${figures[size][k].p90.toFixed(1)}`.padStart(16),
      )
      console.log(`${String(size).padStart(7)} │ ${cells.join(' │ ')}`)
    }
    const largest = sizes.at(-1)
    for (const base of sizes.slice(0, -1)) {
      const ratios = columns.map(
        ([k, title]) => `${title} ${(figures[largest][k].median / figures[base][k].median).toFixed(2)}`,
      )
      console.log(`ratio ${largest}/${base} (medians): ${ratios.join(', ')}`)
    }
  },
})
