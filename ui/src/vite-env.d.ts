/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Base URL of the marketplace gateway, e.g. "https://gateway.example". */
  readonly VITE_GATEWAY_URL: string
  /** Origin of the product's web site (its dashboard page lives there). */
  readonly VITE_WEB_ORIGIN: string
  /** Origin of the font stylesheet service (preconnect in index.html, the stylesheet in fonts.ts). */
  readonly VITE_FONTS_ORIGIN: string
  /** Origin the font files are fetched from; only index.html uses it. */
  readonly VITE_FONT_FILES_ORIGIN: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}
