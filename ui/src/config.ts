// Deployment settings, baked in when the page is built.

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '')
}

/** Gateway base URL without a trailing slash, ready for `${gatewayBaseUrl}/v1/...`. */
export const gatewayBaseUrl = withoutTrailingSlash(import.meta.env.VITE_GATEWAY_URL)

/** The product's web origin without a trailing slash. */
export const webOrigin = withoutTrailingSlash(import.meta.env.VITE_WEB_ORIGIN)
