import { fontsStylesheetUrl } from './config'

/**
 * Links the web-font stylesheet once the document has loaded. A stylesheet in the entry
 * document's head holds back the first frame (and the load event) until the font host answers;
 * linked this late it holds back nothing: the text first shows in the fallback faces of each
 * family list and swaps (the stylesheet asks for `display=swap`) once the faces arrive. A font
 * host that never answers leaves the fallbacks in place.
 */
export function linkFontsAfterLoad(doc: Document = document, win: Window = window): void {
  const link = () => {
    const sheet = doc.createElement('link')
    sheet.rel = 'stylesheet'
    sheet.href = fontsStylesheetUrl
    doc.head.append(sheet)
  }
  if (doc.readyState === 'complete') link()
  else win.addEventListener('load', link, { once: true })
}
