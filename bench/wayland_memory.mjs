#!/usr/bin/env node
// What the window costs in memory under Wayland against X11, and what leaving the render node
// unnamed under Wayland costs (see "How the page is drawn" in docs/ARCHITECTURE.md): the dev
// build on the software path, started on a headless weston (an output reporting no physical
// size) and on the session's Xvfb, in turn, and on weston once more with the render node named
// as on X11 (which draws the page at the wrong scale there, so it is a baseline for memory only).
// Each start shows the catalogue, settles, and has the Pss of its whole process tree read.
// A measurement, not a test: it prints figures and sets no thresholds.
//
// Usage (inside the test session; the gateway port is shared with the end-to-end tests):
//   scripts/with-test-session node bench/wayland_memory.mjs [--rounds N (5)] [--settle S (6)]
import { readFileSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { launchApp } from '../e2e/lib/app.mjs'
import { startGateway } from '../e2e/lib/gateway.mjs'
import { descendants } from '../e2e/lib/process.mjs'
import { sleep } from '../e2e/lib/wait.mjs'
import { startWeston } from '../e2e/lib/weston.mjs'

const { values } = parseArgs({
  options: { rounds: { type: 'string', default: '5' }, settle: { type: 'string', default: '6' } },
})
const rounds = Number(values.rounds)
const settle = Number(values.settle) * 1000

const pssKiB = (pid) => {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0)
  } catch {
    return 0
  }
}

const VARIANTS = {
  x11: () => ({ GDK_BACKEND: 'x11' }),
  wayland: (weston) => ({ GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: weston.display, DISPLAY: undefined }),
  'wayland, render node named': (weston) => ({
    ...VARIANTS.wayland(weston),
    WEBKIT_WEB_RENDER_DEVICE_FILE: '/dev/null',
  }),
}

async function measure(envChanges) {
  const app = launchApp({ envChanges: { TARVOLINK_RENDERING: 'software', ...envChanges } })
  try {
    await sleep(settle)
    if (!app.running) throw new Error(`the app ended early${app.stderrTail()}`)
    return [app.pid, ...descendants(app.pid).map((p) => p.pid)].reduce((sum, pid) => sum + pssKiB(pid), 0)
  } finally {
    await app.stop()
  }
}

const gateway = await startGateway()
const weston = await startWeston({ mm: [0, 0] })
const samples = Object.fromEntries(Object.keys(VARIANTS).map((k) => [k, []]))
try {
  for (let round = 0; round < rounds; round++) {
    const names = Object.keys(VARIANTS)
    // The order rotates, so that no variant always runs first on a cold cache.
    for (let i = 0; i < names.length; i++) {
      const name = names[(i + round) % names.length]
      samples[name].push(await measure(VARIANTS[name](weston)))
    }
  }
} finally {
  await weston.stop()
  await gateway.stop()
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const base = median(samples.x11)
console.log(`Pss of the whole process tree, median of ${rounds}, ${settle / 1000} s after start:`)
for (const [name, xs] of Object.entries(samples)) {
  const m = median(xs)
  console.log(`  ${name.padEnd(28)} ${(m / 1024).toFixed(1).padStart(7)} MiB   ${(m / base).toFixed(2)}× X11`)
}
