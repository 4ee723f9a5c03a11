import { describe, expect, it } from 'vitest'
import { watchWindowActivity } from './window-activity'

// A window whose visibility and focus the test sets, then announces with the event a browser sends.
function fakeWindow(start: { visible: boolean; focused: boolean }) {
  const state = { ...start }
  const root = document.createElement('html')
  const doc = Object.defineProperties(new EventTarget(), {
    documentElement: { value: root },
    visibilityState: { get: () => (state.visible ? 'visible' : 'hidden') },
    // During a blur the engine may still report the focus it is taking away.
    hasFocus: { value: () => state.focused },
  })
  const win = new EventTarget()
  watchWindowActivity(doc as unknown as Document, win as unknown as Window)
  return {
    inactive: () => root.hasAttribute('data-window-inactive'),
    set(change: Partial<typeof state>, event: 'blur' | 'focus' | 'visibilitychange') {
      Object.assign(state, change)
      ;(event === 'visibilitychange' ? doc : win).dispatchEvent(new Event(event))
    },
  }
}

describe('watchWindowActivity', () => {
  it.each([
    ['focused and shown', { visible: true, focused: true }, false],
    ['shown without focus', { visible: true, focused: false }, true],
    ['hidden', { visible: false, focused: true }, true],
  ])('marks a window that starts %s', (_, start, inactive) => {
    expect(fakeWindow(start).inactive()).toBe(inactive)
  })

  it('follows focus and visibility as they change', () => {
    const w = fakeWindow({ visible: true, focused: true })
    const steps = [
      [{}, 'blur', true], // hasFocus() still true while the blur runs
      [{ focused: true }, 'focus', false],
      [{ visible: false }, 'visibilitychange', true], // minimised
      [{}, 'focus', true], // focus while still hidden
      [{ visible: true }, 'visibilitychange', false],
      [{ focused: false }, 'blur', true],
      [{ visible: false }, 'visibilitychange', true],
      [{ visible: true }, 'visibilitychange', true], // shown again, but another window has the focus
    ] as const
    for (const [change, event, inactive] of steps) {
      w.set(change, event)
      expect({ event, change, inactive: w.inactive() }).toEqual({ event, change, inactive })
    }
  })
})
