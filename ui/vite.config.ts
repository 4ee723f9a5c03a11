/// <reference types="vitest/config" />
import tailwindcss from '@tailwindcss/vite'
import { defineConfig, loadEnv, type Plugin } from 'vite'

// Settings the page is built with. Each one is an http(s) URL; the host's build passes them
// in the environment, `.env` holds the loopback defaults.
const requiredEnv = ['VITE_GATEWAY_URL', 'VITE_WEB_ORIGIN', 'VITE_FONTS_ORIGIN', 'VITE_FONT_FILES_ORIGIN'] as const

// index.html pastes these in front of a path, so they must be bare origins.
const bareOrigins: readonly string[] = ['VITE_FONTS_ORIGIN', 'VITE_FONT_FILES_ORIGIN']

function checkEnv(env: Record<string, string>): void {
  const problems: string[] = []
  for (const name of requiredEnv) {
    const value = env[name]
    if (!value) {
      problems.push(`${name} is not set`)
      continue
    }
    let url: URL
    try {
      url = new URL(value)
    } catch {
      problems.push(`${name} is not a URL: "${value}"`)
      continue
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') {
      problems.push(`${name} must be an http or https URL: "${value}"`)
    } else if (bareOrigins.includes(name) && value !== url.origin) {
      problems.push(`${name} must be a bare origin such as "${url.origin}": "${value}"`)
    }
  }
  if (problems.length > 0) {
    throw new Error(`Invalid page settings:\n  ${problems.join('\n  ')}`)
  }
}

/**
 * Drops what the stylesheet carries for other engines than the one the page ships in:
 * - the colour-mixing variants of colours at an opacity: each follows a plain rule that gives the
 *   same colour as a hex value with alpha, which the engine draws alike;
 * - the block that sets the utilities' custom properties on every element, for engines without
 *   registered custom properties: this engine takes their initial values from the registrations.
 */
function dropOtherEnginesRules(): Plugin {
  const variant = /@supports \(color:color-mix\(in lab, ?red, ?red\)\)\{[^{}]*\{[^{}]*\}\}/g
  const unregistered = /@layer properties\{@supports [^{]*\{[^{}]*\{[^{}]*\}\}\}/
  return {
    name: 'drop-other-engines-rules',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === 'asset' && file.fileName.endsWith('.css') && typeof file.source === 'string') {
          file.source = file.source.replace(variant, '').replace(unregistered, '')
        }
      }
    },
  }
}

export default defineConfig(({ mode }) => {
  checkEnv(loadEnv(mode, process.cwd(), 'VITE_'))

  return {
    plugins: [tailwindcss(), dropOtherEnginesRules()],
    // Preact's automatic JSX runtime, without a framework plugin.
    oxc: {
      jsx: { runtime: 'automatic', importSource: 'preact' },
    },
    // The host serves exactly three files; nothing is copied verbatim.
    publicDir: false,
    server: {
      host: '127.0.0.1',
      port: 1420,
      strictPort: true,
    },
    build: {
      sourcemap: false,
      // Any asset a stylesheet or module pulls in goes inline.
      assetsInlineLimit: () => true,
      // One chunk only, so there is nothing to preload.
      modulePreload: { polyfill: false },
      rolldownOptions: {
        output: {
          codeSplitting: false,
          // Plain [a-z0-9] hashes keep the file names simple for the host's asset table.
          hashCharacters: 'base36',
          entryFileNames: 'assets/[name]-[hash:8].js',
          chunkFileNames: 'assets/[name]-[hash:8].js',
          assetFileNames: 'assets/[name]-[hash:8][extname]',
        },
      },
    },
    test: {
      environment: 'happy-dom',
      include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.mjs'],
    },
  }
})
