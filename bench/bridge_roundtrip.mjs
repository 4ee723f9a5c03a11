#!/usr/bin/env node
// Round trip of a bridge call from the page: `window.__TARVO__.invoke('app_version')`, awaited one
// after another, in the real window of a build that allows WebDriver (the dev preset's, or any
// build with TARVO_AUTOMATION=ON given as TARVO_APP). A measurement: it prints figures and sets
// no threshold.
//
// Usage (inside the test session, which gives it a display and a throw-away HOME):
//   scripts/with-test-session node bench/bridge_roundtrip.mjs [--calls N] [--batch N] [--warmup N]
//
// The page's clock may be coarse (WebKit rounds performance.now() for pages that are not
// cross-origin isolated). The script first finds its resolution; when that is coarser than 5 µs
// it times the calls in batches of --batch consecutive calls and counts each batch's mean as the
// round trip of its calls, so the percentiles are over batch means (and their granularity is the
// resolution divided by the batch size). The mean is over all calls either way.
import { launchDrivenApp } from '../e2e/lib/app.mjs'
import { invoke } from '../e2e/lib/bridge.mjs'

function parseArgs(argv) {
  const opts = { calls: 1000, batch: 10, warmup: 200 }
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '')
    if (!(name in opts) || i + 1 >= argv.length) {
      throw new Error(
        `bridge_roundtrip: unknown option or missing value: ${argv[i]} ` +
          '(usage: node bench/bridge_roundtrip.mjs [--calls N] [--batch N] [--warmup N])',
      )
    }
    const value = Number(argv[++i])
    if (!Number.isInteger(value) || value < (name === 'warmup' ? 0 : 1))
      throw new Error(`bridge_roundtrip: --${name} takes a whole number, not ${argv[i]}`)
    opts[name] = value
  }
  if (opts.calls % opts.batch !== 0)
    throw new Error(`bridge_roundtrip: --calls (${opts.calls}) must be a multiple of --batch (${opts.batch})`)
  return opts
}

/** Nearest-rank percentile of sorted values. */
const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]

// Runs in the page: the clock's resolution, then the timed calls.
async function measureInPage(calls, batch, warmup) {
  // The smallest step the clock takes, over a few hundred steps.
  let resolution = Infinity
  let last = performance.now()
  for (let steps = 0; steps < 300;) {
    const now = performance.now()
    if (now !== last) {
      resolution = Math.min(resolution, now - last)
      last = now
      steps++
    }
  }
  const call = () => window.__TARVO__.invoke('app_version')
  for (let i = 0; i < warmup; i++) await call()

  const fine = resolution <= 0.005
  const size = fine ? 1 : batch
  const samples = []
  const start = performance.now()
  for (let done = 0; done < calls; done += size) {
    const t0 = performance.now()
    for (let i = 0; i < size; i++) await call()
    samples.push((performance.now() - t0) / size)
  }
  const total = performance.now() - start
  return { resolution, batch: size, samples, total, version: await call() }
}

function report(opts, result) {
  const sorted = [...result.samples].sort((a, b) => a - b)
  const fmt = (ms) => ms.toFixed(3)
  const res =
    result.resolution >= 0.1
      ? `${Number(result.resolution.toFixed(3))} ms`
      : `${Number((result.resolution * 1000).toFixed(3))} µs`
  const method =
    result.batch > 1 ? `${sorted.length} batches of ${result.batch}, percentiles over batch means` : 'each call timed'
  return (
    `bridge_roundtrip p50_ms ${fmt(percentile(sorted, 50))} p99_ms ${fmt(percentile(sorted, 99))} ` +
    `mean_ms ${fmt(result.total / opts.calls)} (n=${opts.calls}, ${method}, timer resolution ${res}, ` +
    `warm-up ${opts.warmup}, app_version ${JSON.stringify(result.version)})`
  )
}

async function main() {
  const opts = parseArgs(process.argv.slice(2))
  const app = await launchDrivenApp()
  try {
    const version = await invoke(app.session, 'app_version')
    if (!('ok' in version)) throw new Error(`app_version did not answer: ${JSON.stringify(version)}`)
    const result = await app.session.executeAsync(measureInPage, opts.calls, opts.batch, opts.warmup)
    console.log(report(opts, result))
  } catch (err) {
    // Say whether the application itself went away meanwhile, and what it printed.
    const exit = await app.child.waitExit(1000).catch(() => null)
    err.message += exit
      ? ` (the application ended: code ${exit.code}, signal ${exit.signal})`
      : ' (the application still runs)'
    err.message += app.child.stderrTail()
    throw err
  } finally {
    // A slow ending does not void the figures printed above.
    await app.close().catch((err) => console.error(`bridge_roundtrip: while closing the app: ${err.message}`))
  }
}

main().catch((err) => {
  console.error(
    err instanceof Error ? `bridge_roundtrip: ${err.message.replace(/^bridge_roundtrip: /, '')}` : String(err),
  )
  process.exit(1)
})
