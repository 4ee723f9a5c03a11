// Loading what a component shows: one load at a time is current, a failure is a message to show,
// and the user can ask for the same load again.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks'
import { failureMessage } from './failure'

interface LoadState<T> {
  value: T | undefined
  failure: string
  loading: boolean
}

export interface Load<T> extends LoadState<T> {
  /**
   * The answer of the last load that succeeded; undefined before the first. A load that runs or
   * fails leaves it as it is, so a refresh keeps the last answer on screen until the next one.
   */
  value: T | undefined
  /** Why the current load failed, as the user reads it; "" while it runs and once it succeeds. */
  failure: string
  /** From the start of the current load until it answers or fails. */
  loading: boolean
  /**
   * Starts the load again at once ("Try again", a refresh); the answer of one still running is
   * dropped. The same function for the component's whole life.
   */
  retry(): void
}

/**
 * Runs `load` when the component is created, whenever one of `deps` changes and on `retry`. Only
 * the load started last may change what is shown: the answer of an earlier one, or of any once
 * the component is gone, is dropped. `load` is given the same test for what it does after its
 * answer (a second request, say): `current()` is false once a newer load has started.
 */
export function useLoad<T>(load: (current: () => boolean) => Promise<T>, deps: readonly unknown[]): Load<T> {
  const [state, setState] = useState<LoadState<T>>({ value: undefined, failure: '', loading: true })
  // The number of the load started last; -1 once the component is gone.
  const latest = useRef(0)
  // The caller's function of the latest render, with the inputs that render saw.
  const loadNow = useRef(load)
  loadNow.current = load

  const start = useCallback(() => {
    if (latest.current < 0) return
    const mine = ++latest.current
    const current = () => latest.current === mine
    setState((s) => (s.loading && s.failure === '' ? s : { ...s, failure: '', loading: true }))
    let answer: Promise<T>
    try {
      answer = loadNow.current(current)
    } catch (reason) {
      answer = Promise.reject(reason)
    }
    answer.then(
      (value) => {
        if (current()) setState({ value, failure: '', loading: false })
      },
      (reason: unknown) => {
        if (current()) setState((s) => ({ ...s, failure: failureMessage(reason), loading: false }))
      },
    )
  }, [])

  // The caller's dependencies stand for the load's inputs, as with an effect.
  useEffect(start, deps)

  // A layout clean-up runs as the component is removed; passive ones wait for the next frame.
  useLayoutEffect(
    () => () => {
      latest.current = -1
    },
    [],
  )

  return { ...state, retry: start }
}
