// Waiting with a deadline. Every wait in the harness goes through here, so a hang always ends in
// an error that says what was awaited and for how long.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export class TimeoutError extends Error {
  name = 'TimeoutError'
}

/**
 * Polls `probe` until it returns a value other than undefined, null or false, and returns that
 * value. `what` completes the sentence "timed out after N ms waiting for …". An error thrown by
 * the probe ends the wait at once unless `retryErrors` is set; the last such error is quoted in
 * the timeout message.
 */
export async function waitFor(
  probe,
  { timeout = 10_000, interval = 50, what = 'a condition', retryErrors = false } = {},
) {
  const deadline = Date.now() + timeout
  let lastError
  for (;;) {
    try {
      const value = await probe()
      if (value !== undefined && value !== null && value !== false) return value
    } catch (err) {
      if (!retryErrors) throw err
      lastError = err
    }
    if (Date.now() >= deadline) {
      const cause = lastError ? ` (last error: ${lastError.message})` : ''
      throw new TimeoutError(`timed out after ${timeout} ms waiting for ${what}${cause}`)
    }
    await sleep(Math.min(interval, Math.max(0, deadline - Date.now())))
  }
}

/** Resolves or rejects as `promise` does, or rejects with a TimeoutError after `timeout` ms. */
export function withTimeout(promise, timeout, what) {
  let timer
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(`timed out after ${timeout} ms waiting for ${what}`)), timeout)
  })
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer))
}

/**
 * The opposite of `waitFor`: checks that `probe` keeps returning a truthy value for `duration` ms
 * and throws, quoting `what`, the first time it does not. For "nothing happens" checks, after a
 * positive sign that whatever could have happened has had its chance.
 */
export async function holdsFor(probe, { duration = 300, interval = 50, what = 'a condition' } = {}) {
  const deadline = Date.now() + duration
  for (;;) {
    const value = await probe()
    if (!value) throw new Error(`${what} stopped holding within ${duration} ms`)
    if (Date.now() >= deadline) return value
    await sleep(Math.min(interval, Math.max(0, deadline - Date.now())))
  }
}
