// Something a group of tests shares (the driven app, the gateway), started by the first test that
// asks for it and stopped in the group's `after` hook:
//
//   const app = fixture(() => openApp(), (a) => a.close());
//   after(() => app.release());
//   test('…', async () => { const { session } = await app.get(); … });
//
// Starting on first use, rather than in `before`, means a run narrowed with --test-name-pattern
// starts nothing for groups none of whose tests run.

export function fixture(start, stop) {
  let started = null
  return {
    /** The shared value, started on the first call; a failed start is retried by no later call. */
    get() {
      started ??= start()
      return started
    },
    /** Stops it if it was started (and started successfully). */
    async release() {
      if (!started) return
      const pending = started
      started = null
      let value
      try {
        value = await pending
      } catch {
        return // a start that failed has cleaned up after itself
      }
      await stop(value)
    },
  }
}
