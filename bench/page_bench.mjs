// What the page benchmarks share: the run itself (gateway, driven app, rounds), the demo
// gateway's control routes, the sidebar, the CPU time of the engine's web process's main thread
// (which runs the page), and the figures' statistics.
import { readFileSync, readlinkSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { Worker } from 'node:worker_threads'
import { openApp } from '../e2e/lib/app.mjs'
import { startGateway } from '../e2e/lib/gateway.mjs'
import { descendants } from '../e2e/lib/process.mjs'
import { requireTestSession } from '../e2e/lib/session.mjs'

/**
 * One page benchmark's run: starts the demo gateway and the driven app, runs `instrument` in the
 * page, samples the web process's main thread, then calls `measure(session, gw, cpu, size)` for
 * every catalogue size in every round, the order rotating from round to round so that drift over
 * the run spreads evenly. The results after the warm-up go to `report({ size: [result, ...] })`.
 * Ends what it started; a failure exits 1, prefixed with `name`.
 */
export function runPageBench({ name, sizes, warmup, rounds, instrument, measure, report }) {
  const run = async () => {
    requireTestSession()
    const gw = await startGateway()
    let app
    let cpu
    try {
      app = await openApp()
      const { session } = app
      await session.execute(instrument)
      const pid = webProcess(app)
      cpu = sampleCpu(pid, pid)
      console.log(`engine: ${await session.execute(() => navigator.userAgent)}`)
      console.log(`load average before: ${loadAverage()}`)
      const samples = Object.fromEntries(sizes.map((n) => [n, []]))
      for (let round = 0; round < warmup + rounds; round++) {
        const order = sizes.map((_, i) => sizes[(i + round) % sizes.length])
        for (const size of order) {
          const result = await measure(session, gw, cpu, size)
          if (round >= warmup) samples[size].push(result)
        }
      }
      console.log(`load average after: ${loadAverage()}`)
      report(samples)
    } finally {
      await cpu?.stop()
      if (app) await app.close()
      await gw.stop()
    }
  }
  run().catch((err) => {
    console.error(`${name}: ${err.stack ?? err}`)
    process.exit(1)
  })
}

export async function control(gw, route, body) {
  const res = await fetch(`${gw.url}/_control/${route}`, { method: 'POST', body: JSON.stringify(body) })
  if (!res.ok) throw new Error(`POST /_control/${route}: HTTP ${res.status}: ${await res.text()}`)
}

/** Presses a sidebar entry by the end of its text. */
export async function navigate(session, label) {
  const entry = await session.execute(
    (l) => [...document.querySelectorAll('nav button')].find((b) => b.textContent.endsWith(l)) ?? null,
    label,
  )
  if (!entry) throw new Error(`no sidebar entry "${label}"`)
  await entry.click()
}

// ---- the page's main thread ----------------------------------------------------------------------

/**
 * Samples the CPU time of one thread (the first field of /proc/PID/task/TID/schedstat, in ns)
 * about every millisecond on a worker thread, into shared memory, with the wall-clock time of
 * each sample (ms since the epoch, as the page's performance.timeOrigin + now() gives it).
 * On a busy machine the page's wall-clock times stretch with the time its thread waits for a
 * processor; the CPU time over the same span does not.
 */
export function sampleCpu(pid, tid) {
  const slots = 1 << 20
  const shared = new SharedArrayBuffer(8 + 16 * slots)
  const control = new Int32Array(shared, 0, 2) // [stop, count]
  const samples = new Float64Array(shared, 8, 2 * slots)
  const worker = new Worker(
    `
    const { workerData } = require('node:worker_threads');
    const { readFileSync } = require('node:fs');
    const control = new Int32Array(workerData.shared, 0, 2);
    const samples = new Float64Array(workerData.shared, 8, 2 * workerData.slots);
    const file = '/proc/' + workerData.pid + '/task/' + workerData.tid + '/schedstat';
    let n = 0;
    while (Atomics.load(control, 0) === 0) {
      let ns;
      try { ns = Number(readFileSync(file, 'latin1').split(' ')[0]); } catch { break; }
      const i = n % workerData.slots;
      samples[2 * i] = performance.timeOrigin + performance.now();
      samples[2 * i + 1] = ns;
      Atomics.store(control, 1, ++n);
      Atomics.wait(control, 0, 0, 1);
    }
  `,
    { eval: true, workerData: { shared, slots, pid, tid } },
  )
  return {
    /** CPU ms the thread used between two wall-clock times (ms since the epoch). */
    cpuBetween(from, to) {
      const n = Math.min(Atomics.load(control, 1), slots)
      const at = (t) => {
        let previous = null
        for (let k = 0; k < n; k++) {
          const time = samples[2 * k],
            ns = samples[2 * k + 1]
          if (time >= t) {
            if (previous === null) return ns
            const [t0, ns0] = previous
            return ns0 + ((ns - ns0) * (t - t0)) / (time - t0)
          }
          previous = [time, ns]
        }
        return previous?.[1] ?? NaN
      }
      return (at(to) - at(from)) / 1e6
    },
    reset() {
      Atomics.store(control, 1, 0)
    },
    async stop() {
      Atomics.store(control, 0, 1)
      Atomics.notify(control, 0)
      await worker.terminate()
    },
  }
}

/** The engine's web process under the driven application: its main thread runs the page. */
export function webProcess(app) {
  const found = descendants(app.driver.pid).find((p) => {
    try {
      return readlinkSync(`/proc/${p.pid}/exe`).endsWith('/WebKitWebProcess')
    } catch {
      return false
    }
  })
  if (!found) throw new Error('no WebKitWebProcess under the driven application')
  return found.pid
}

/**
 * The command line both page benchmarks take: --rounds, --warmup and --sizes (two or more catalogue
 * sizes from `smallest` to 100 000), with these defaults; --help prints `usage`.
 */
export function benchOptions({ usage, rounds, warmup, sizes, smallest }) {
  const { values } = parseArgs({
    options: {
      rounds: { type: 'string', default: String(rounds) },
      warmup: { type: 'string', default: String(warmup) },
      sizes: { type: 'string', default: sizes },
      help: { type: 'boolean', short: 'h' },
    },
  })
  if (values.help) {
    console.log(usage)
    process.exit(0)
  }
  const count = (name, min) => {
    const n = Number(values[name])
    if (!Number.isInteger(n) || n < min)
      throw new Error(`--${name} must be an integer of at least ${min}, got "${values[name]}"`)
    return n
  }
  const list = values.sizes.split(',').map((s) => Number(s.trim()))
  if (list.length < 2 || list.some((n) => !Number.isInteger(n) || n < smallest || n > 100_000)) {
    throw new Error(`--sizes takes two or more catalogue sizes from ${smallest} to 100000, got "${values.sizes}"`)
  }
  return { rounds: count('rounds', 1), warmup: count('warmup', 0), sizes: [...new Set(list)].sort((a, b) => a - b) }
}

export const median = (xs) => quantile(xs, 0.5)
export function quantile(xs, q) {
  const s = [...xs].sort((a, b) => a - b)
  const at = (s.length - 1) * q
  const lo = Math.floor(at)
  return s[lo] + (s[Math.min(lo + 1, s.length - 1)] - s[lo]) * (at - lo)
}
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
