// Deployment settings, baked in when the page is built.

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '')
}

/** Gateway base URL without a trailing slash, ready for `${gatewayBaseUrl}/v1/...`. */
export const gatewayBaseUrl = withoutTrailingSlash(import.meta.env.VITE_GATEWAY_URL)

/** The product's web origin without a trailing slash. */
export const webOrigin = withoutTrailingSlash(import.meta.env.VITE_WEB_ORIGIN)

/**
 * The font stylesheet: the three families in one request, with the axes and weights the theme
 * uses, swapping in once loaded.
 */
export const fontsStylesheetUrl =
  `${withoutTrailingSlash(import.meta.env.VITE_FONTS_ORIGIN)}/css2` +
  '?family=Inter:wght@400;500;600' +
  '&family=Fraunces:opsz,wght@9..144,400..600' +
  '&family=JetBrains+Mono:wght@400;500' +
  '&display=swap'
