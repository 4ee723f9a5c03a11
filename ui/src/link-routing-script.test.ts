// The link-routing script the host injects (host/bridge/link_routing.js): only clicks on links
// with target "_blank" and a web, mail or telephone address go to open_external.
import { afterEach, describe, expect, it, vi } from 'vitest'
import script from '../../host/bridge/link_routing.js?raw'

const invoke = vi.fn(() => Promise.resolve(null))
// The test document never follows a link itself, whatever the script decides.
const settings = (window as unknown as { happyDOM?: { settings: { navigation: Record<string, boolean> } } }).happyDOM
if (settings) {
  settings.settings.navigation.disableMainFrameNavigation = true
  settings.settings.navigation.disableChildPageNavigation = true
}

function install() {
  ;(window as unknown as { __TARVO__: unknown }).__TARVO__ = { invoke }
  new Function(script)()
}

afterEach(() => {
  document.body.innerHTML = ''
  invoke.mockClear()
})

describe('injected link-routing script', () => {
  it.each([
    [
      '<a target="_blank" href="https://127.0.0.1:9/dashboard"><svg><rect id="hit"/></svg></a>',
      'https://127.0.0.1:9/dashboard',
    ],
    ['<a target="_blank" href="mailto:help@tarvo.dev"><span id="hit">mail</span></a>', 'mailto:help@tarvo.dev'],
    ['<a target="_blank" href="tel:5550100" id="hit">call</a>', 'tel:5550100'],
    ['<a target="_self" href="https://127.0.0.1:9/x" id="hit">x</a>', null],
    ['<a href="https://127.0.0.1:9/x" id="hit">x</a>', null],
    ['<a target="_blank" href="ftp://127.0.0.1:9/f" id="hit">x</a>', null],
    ['<a target="_blank" href="javascript:void 0" id="hit">x</a>', null],
    // Only the nearest link counts, never an enclosing one.
    [
      '<a target="_blank" href="https://127.0.0.1:9/outer"><a href="https://127.0.0.1:9/inner" id="hit">x</a></a>',
      null,
    ],
    ['<div id="hit">not a link</div>', null],
  ])('%s', (html, routed) => {
    // The nested-link case cannot be written as HTML; build it by hand.
    if (html.includes('outer.example')) {
      const outer = document.createElement('a')
      outer.target = '_blank'
      outer.href = 'https://127.0.0.1:9/outer'
      const inner = document.createElement('a')
      inner.href = 'https://127.0.0.1:9/inner'
      inner.id = 'hit'
      outer.appendChild(inner)
      document.body.appendChild(outer)
    } else {
      document.body.innerHTML = html
    }
    install()
    // Seen last on the way up: records what the script decided, then keeps the test document
    // from following the link.
    let preventedByScript: boolean | undefined
    const guard = (e: Event) => {
      preventedByScript = e.defaultPrevented
      e.preventDefault()
    }
    window.addEventListener('click', guard)
    document.getElementById('hit')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    window.removeEventListener('click', guard)
    if (routed) {
      expect(invoke).toHaveBeenCalledWith('open_external', { path: routed })
      expect(preventedByScript).toBe(true)
    } else {
      expect(invoke).not.toHaveBeenCalled()
      expect(preventedByScript).toBe(false)
    }
  })
})
