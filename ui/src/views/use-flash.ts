import { useCallback, useEffect, useRef, useState } from 'preact/hooks'

/**
 * A confirmation that shows for `ms` after each press ("Copied", "Saved ✓"). Every press starts
 * its own timer, so after quick presses it ends `ms` after the first one; the timers end with
 * the component.
 */
export function useFlash(ms: number): [flashing: boolean, flash: () => void] {
  const [flashing, setFlashing] = useState(false)
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>())

  useEffect(() => {
    const pending = timers.current
    return () => {
      for (const timer of pending) clearTimeout(timer)
      pending.clear()
    }
  }, [])

  const flash = useCallback(() => {
    setFlashing(true)
    const timer = setTimeout(() => {
      timers.current.delete(timer)
      setFlashing(false)
    }, ms)
    timers.current.add(timer)
  }, [ms])

  return [flashing, flash]
}
