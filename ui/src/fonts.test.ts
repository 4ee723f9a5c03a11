import { describe, expect, it } from 'vitest'
import { fontsStylesheetUrl } from './config'
import { linkFontsAfterLoad } from './fonts'

function fontLinks(doc: Document) {
  return Array.from(doc.head.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]'), (l) => l.href)
}

describe('linkFontsAfterLoad', () => {
  it('links nothing while the document loads, and the stylesheet once it has loaded', () => {
    const doc = document.implementation.createHTMLDocument('')
    Object.defineProperty(doc, 'readyState', { value: 'interactive', configurable: true })
    const win = new EventTarget() as unknown as Window
    linkFontsAfterLoad(doc, win)
    expect(fontLinks(doc)).toEqual([])
    win.dispatchEvent(new Event('load'))
    win.dispatchEvent(new Event('load'))
    expect(fontLinks(doc)).toEqual([fontsStylesheetUrl])
  })

  it('links the stylesheet at once into a document that has already loaded', () => {
    const doc = document.implementation.createHTMLDocument('')
    Object.defineProperty(doc, 'readyState', { value: 'complete', configurable: true })
    linkFontsAfterLoad(doc, new EventTarget() as unknown as Window)
    expect(fontLinks(doc)).toEqual([fontsStylesheetUrl])
  })

  it('asks for the three families with their axes, swapping in when loaded', () => {
    const url = new URL(fontsStylesheetUrl)
    expect(url.pathname).toBe('/css2')
    expect(url.searchParams.getAll('family')).toEqual([
      'Inter:wght@400;500;600',
      'Fraunces:opsz,wght@9..144,400..600',
      'JetBrains Mono:wght@400;500',
    ])
    expect(url.searchParams.get('display')).toBe('swap')
  })
})
