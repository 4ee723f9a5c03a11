#!/usr/bin/env node
// The marketplace with a large catalogue, in the real engine: how long the page takes from the
// catalogue's arrival to its cards being painted, and how long one keystroke in the search field
// takes until the next frame, for several catalogue sizes measured in the same run, each against
// the smallest one (the demo's 44).
//
// It drives the dev build (the only one WebDriver may drive) through the end-to-end harness,
// against the demo gateway of the dev build, whose catalogue it sizes with
// POST /_control/catalogue. A measurement, not a test: it prints figures and sets no thresholds.
//
// Usage (inside the test session; the gateway port is shared with the end-to-end tests):
//   flock /tmp/tarvo-e2e.lock scripts/with-test-session node bench/marketplace.mjs \
//     [--rounds N] [--warmup N] [--sizes 44,10000,50000,100000]
import { waitFor } from '../e2e/lib/wait.mjs'
import { benchOptions, control, median, navigate, quantile, runPageBench } from './page_bench.mjs'

const USAGE = 'usage: node bench/marketplace.mjs [--rounds N (7)] [--warmup N (1)] [--sizes 44,10000,50000,100000]'

// A user typing a word and taking it back, one key at a time.
const KEYSTROKES = [
  'w',
  'we',
  'wea',
  'weat',
  'weath',
  'weathe',
  'weather',
  'weathe',
  'weath',
  'weat',
  'wea',
  'we',
  'w',
  '',
]

// ---- in the page ---------------------------------------------------------------------------------

/**
 * Notes when the catalogue reply's body has arrived: the page's fetch gets the same reply, rebuilt
 * from the bytes already read, so what follows (parsing, normalising, filtering, rendering) is the
 * page's own work.
 */
function instrument() {
  if (window.__marketBench) return
  const bench = (window.__marketBench = { arrived: NaN, done: null })
  const original = window.fetch.bind(window)
  window.fetch = async (input, init) => {
    const response = await original(input, init)
    const path = new URL(typeof input === 'string' ? input : input.url, location.href).pathname
    if (path !== '/v1/apis') return response
    const body = await response.arrayBuffer()
    bench.arrived = performance.now()
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers })
  }
}

/** The time after the next frame has been painted: the task after the next frame's callbacks. */
function afterNextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()))))
}

/**
 * Watches the main area for the grid of a `size`-entry catalogue with its first card. Then notes
 * the time, forces style and layout, and notes the time after the next frame.
 */
function arm(size, afterNextFrameSource) {
  const bench = window.__marketBench
  const afterFrame = new Function(`return (${afterNextFrameSource})`)()
  bench.arrived = NaN
  bench.done = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      const grid = document.querySelector('main .grid')
      // A grid that draws every card has them all; a windowed one tells its size.
      const complete =
        grid?.dataset.count === String(size) ? grid.querySelector('button') !== null : grid?.children.length === size
      if (!complete) return
      observer.disconnect()
      const inDom = performance.now()
      void document.querySelector('main').getBoundingClientRect().height
      const laidOut = performance.now()
      afterFrame().then((painted) => {
        const epoch = (t) => performance.timeOrigin + t
        resolve({
          dom: inDom - bench.arrived,
          layout: laidOut - bench.arrived,
          frame: painted - bench.arrived,
          cards: grid.querySelectorAll(':scope > button').length,
          span: [epoch(bench.arrived), epoch(laidOut)],
        })
      })
    })
    observer.observe(document.getElementById('root'), { childList: true, subtree: true, characterData: true })
  })
}

/**
 * Types each query into the search field as the browser reports a keystroke (value, then an input
 * event), and notes for each the time until the page has updated the grid and laid it out, and
 * until the next frame has been painted.
 */
async function typeQueries(queries, afterNextFrameSource) {
  const afterFrame = new Function(`return (${afterNextFrameSource})`)()
  const input = document.querySelector('main input')
  const results = []
  await afterFrame()
  const first = performance.now()
  for (const query of queries) {
    await afterFrame()
    const start = performance.now()
    input.value = query
    input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }))
    // The page renders in a microtask queued by the input handler, so this one runs after it.
    await new Promise((resolve) => queueMicrotask(resolve))
    void document.querySelector('main').getBoundingClientRect().height
    const laidOut = performance.now()
    const painted = await afterFrame()
    results.push({
      layout: laidOut - start,
      frame: painted - start,
      cards: document.querySelectorAll('main .grid > button').length,
    })
  }
  return { results, span: [performance.timeOrigin + first, performance.timeOrigin + performance.now()] }
}

// ---- driving -------------------------------------------------------------------------------------

async function measure(session, gw, cpu, size) {
  await control(gw, 'catalogue', { size })
  // Leave the marketplace, so that choosing it creates it afresh and it loads once.
  await navigate(session, 'Settings')
  await waitFor(() => session.execute(() => document.querySelector('main .grid') === null), {
    timeout: 5000,
    what: 'the marketplace to go',
  })
  await session.execute(arm, size, afterNextFrame.toString())
  await navigate(session, 'Marketplace')
  cpu.reset()
  const paint = await session.executeAsync(() => window.__marketBench.done)
  if (!Number.isFinite(paint.dom)) throw new Error(`no arrival time noted for a catalogue of ${size}`)
  await new Promise((resolve) => setTimeout(resolve, 5))
  const firstCpu = cpu.cpuBetween(...paint.span)
  cpu.reset()
  const typed = await session.executeAsync(typeQueries, KEYSTROKES, afterNextFrame.toString())
  await new Promise((resolve) => setTimeout(resolve, 5))
  // The main thread's CPU time over the whole typing, frames included, shared out per keystroke:
  // between keystrokes the thread only waits for the next frame.
  const keyCpu = cpu.cpuBetween(...typed.span) / KEYSTROKES.length
  return { paint: { ...paint, cpu: firstCpu }, keys: typed.results.map((k) => ({ ...k, cpu: keyCpu })) }
}

const { rounds, warmup, sizes } = benchOptions({
  usage: USAGE,
  rounds: 7,
  warmup: 1,
  sizes: '44,10000,50000,100000',
  smallest: 1,
})
runPageBench({
  name: 'marketplace',
  sizes,
  warmup,
  rounds,
  instrument,
  measure,
  report(results) {
    const samples = Object.fromEntries(
      sizes.map((size) => {
        const rs = results[size]
        const cards = Math.max(0, ...rs.flatMap((r) => [r.paint.cards, ...r.keys.map((k) => k.cards)]))
        return [size, { paint: rs.map((r) => r.paint), keys: rs.flatMap((r) => r.keys), cards }]
      }),
    )
    console.log(`${rounds} rounds after ${warmup} warm-up, ${KEYSTROKES.length} keystrokes a round; ms, median / p90`)
    const columns = [
      ['paint', 'dom', 'first: in DOM'],
      ['paint', 'frame', 'first: painted'],
      ['paint', 'cpu', 'first: CPU'],
      ['keys', 'layout', 'key: laid out'],
      ['keys', 'frame', 'key: painted'],
      ['keys', 'cpu', 'key: CPU'],
    ]
    console.log(`   size │ cards │ ${columns.map(([, , title]) => title.padStart(15)).join(' │ ')}`)
    const figures = {}
    for (const size of sizes) {
      figures[size] = Object.fromEntries(
        columns.map(([set, k]) => {
          const xs = samples[size][set].map((r) => r[k])
          return [`${set}.${k}`, { median: median(xs), p90: quantile(xs, 0.9) }]
        }),
      )
      const cells = columns.map(([set, k]) => {
        const f = figures[size][`${set}.${k}`]
        return `${f.median.toFixed(1)} / ${f.p90.toFixed(1)}`.padStart(15)
      })
      console.log(`${String(size).padStart(7)} │ ${String(samples[size].cards).padStart(5)} │ ${cells.join(' │ ')}`)
    }
    const base = sizes[0]
    for (const size of sizes.slice(1)) {
      const ratios = columns.map(
        ([set, k, title]) =>
          `${title} ${(figures[size][`${set}.${k}`].median / figures[base][`${set}.${k}`].median).toFixed(2)}`,
      )
      console.log(`ratio ${size}/${base} (medians): ${ratios.join(', ')}`)
    }
    console.log('cards: the most cards the grid held at once')
  },
})
