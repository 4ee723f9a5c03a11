// Child processes of the tests. Each one is known by its PID and stopped by that PID; whatever it
// started in turn (the browser view's web and network processes) is found through /proc and ended
// the same way, so a run leaves nothing behind.
import { spawn } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'
import { sleep, TimeoutError, waitFor, withTimeout } from './wait.mjs'

const running = new Set()

// A last resort when the runner itself is ending (a file-level timeout, an uncaught error):
// nothing started here outlives the test process.
process.on('exit', () => {
  for (const child of running) {
    for (const p of child.lastTree) killIfSame(p, 'SIGKILL')
    try {
      process.kill(child.pid, 'SIGKILL')
    } catch {}
  }
})

/** pid, parent pid, state letter and start time (to tell a reused PID apart), or null. */
function procStat(pid) {
  let text
  try {
    text = readFileSync(`/proc/${pid}/stat`, 'utf8')
  } catch {
    return null
  }
  // The command name is in parentheses and may itself hold spaces or parentheses.
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ')
  return { pid, ppid: Number(fields[1]), state: fields[0], start: fields[19] }
}

/** Every living descendant of `pid`, each as { pid, start }. */
export function descendants(pid) {
  const byParent = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    const st = procStat(Number(name))
    if (!st || st.state === 'Z') continue
    if (!byParent.has(st.ppid)) byParent.set(st.ppid, [])
    byParent.get(st.ppid).push(st)
  }
  const out = []
  const queue = [pid]
  while (queue.length) {
    for (const st of byParent.get(queue.shift()) ?? []) {
      out.push({ pid: st.pid, start: st.start })
      queue.push(st.pid)
    }
  }
  return out
}

/** True while the process of that PID and start time runs (a zombie counts as ended). */
export function isAlive({ pid, start }) {
  const st = procStat(pid)
  return st !== null && st.state !== 'Z' && st.start === start
}

function killIfSame(p, signal) {
  if (!isAlive(p)) return
  try {
    process.kill(p.pid, signal)
  } catch {}
}

/** Waits for these processes to end by themselves, then ends those left, SIGTERM before SIGKILL. */
export async function reap(processes, { grace = 2000 } = {}) {
  const left = () => processes.filter(isAlive)
  const lingering = []
  for (const [signal, wait] of [
    [null, grace],
    ['SIGTERM', 1000],
    ['SIGKILL', 1000],
  ]) {
    if (signal) for (const p of left()) killIfSame(p, signal)
    const deadline = Date.now() + wait
    while (left().length && Date.now() < deadline) await sleep(25)
    if (!left().length) break
    if (!signal) lingering.push(...left().map((p) => p.pid))
  }
  return { lingering, unkillable: left().map((p) => p.pid) }
}

/**
 * A process started by a test. Its output is kept (`stdout`, `stderr`); `exited` settles with
 * { code, signal } when it ends.
 */
export class Child {
  constructor(name, command, args = [], { env = process.env, cwd } = {}) {
    this.name = name
    this.command = command
    this.stdout = ''
    this.stderr = ''
    this.exit = null
    this.lastTree = []
    this.proc = spawn(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] })
    this.pid = this.proc.pid
    this.proc.stdout.setEncoding('utf8').on('data', (d) => (this.stdout += d))
    this.proc.stderr.setEncoding('utf8').on('data', (d) => (this.stderr += d))
    this.exited = new Promise((resolve) => {
      let spawnError = null
      this.proc.once('error', (err) => {
        spawnError = err
        // A command that cannot be started never emits 'close' on some versions.
        if (this.pid === undefined) {
          this.exit = { code: null, signal: null, error: err }
          running.delete(this)
          resolve(this.exit)
        }
      })
      this.proc.once('close', (code, signal) => {
        this.exit = { code, signal, error: spawnError }
        running.delete(this)
        resolve(this.exit)
      })
    })
    if (this.pid !== undefined) running.add(this)
  }

  get running() {
    return this.exit === null
  }

  /** The last lines of stderr, to quote in an error. */
  stderrTail(lines = 20) {
    const tail = this.stderr.trimEnd().split('\n').slice(-lines).join('\n')
    return tail ? `\n--- ${this.name} stderr (last lines) ---\n${tail}` : ''
  }

  /** Waits for the process to end by itself; rejects after `timeout` ms. */
  async waitExit(timeout, what = `${this.name} (pid ${this.pid}) to exit`) {
    try {
      return await withTimeout(this.exited, timeout, what)
    } catch (err) {
      if (err instanceof TimeoutError) err.message += this.stderrTail()
      throw err
    }
  }

  /** Waits until stdout has a line matching `re` and returns the match. */
  async waitForLine(re, timeout, what = `a line matching ${re} from ${this.name}`) {
    return waitFor(
      () => {
        const m = this.stdout.match(re)
        if (m) return m
        if (!this.running) {
          throw new Error(
            `${this.name} exited (code ${this.exit.code}, signal ${this.exit.signal}) ` +
              `before printing ${what}${this.stderrTail()}`,
          )
        }
        return null
      },
      { timeout, what },
    )
  }

  /**
   * Ends the process and everything it started: asks with SIGTERM, then SIGKILL after `grace`
   * ms. Descendants are noted first, since they are re-parented once their parent is gone.
   */
  async stop({ grace = 3000 } = {}) {
    if (this.pid === undefined) return this.exit
    const tree = this.running ? descendants(this.pid) : []
    this.lastTree = tree
    if (this.running) {
      try {
        process.kill(this.pid, 'SIGTERM')
      } catch {}
      const ended = await Promise.race([this.exited.then(() => true), sleep(grace).then(() => false)])
      if (!ended) {
        try {
          process.kill(this.pid, 'SIGKILL')
        } catch {}
        await this.waitExit(5000, `${this.name} (pid ${this.pid}) to end after SIGKILL`)
      }
    }
    await reap(tree)
    return this.exit
  }
}
