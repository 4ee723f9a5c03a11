// The addresses of the demo services that development builds talk to. They are written once, in
// the dev preset of CMakePresets.json; everything else (the demo servers, the end-to-end tests,
// the benchmarks, scripts/run-app) reads them from there.
//   node dev/dev-origins.mjs gateway-port   prints one of them, for shell scripts
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const presets = JSON.parse(
  readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'CMakePresets.json'), 'utf8'),
)
const dev = presets.configurePresets.find((p) => p.name === 'dev')

/** The demo gateway's origin, e.g. http://127.0.0.1:8787. */
export const GATEWAY_URL = dev.environment.TARVO_DEV_GATEWAY_URL
export const GATEWAY_PORT = Number(new URL(GATEWAY_URL).port)
/** The product's web origin in development builds (dashboard, update manifest). */
export const WEB_ORIGIN = dev.environment.TARVO_DEV_WEB_ORIGIN
export const WEB_PORT = Number(new URL(WEB_ORIGIN).port)

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const values = {
    'gateway-url': GATEWAY_URL,
    'gateway-port': GATEWAY_PORT,
    'web-origin': WEB_ORIGIN,
    'web-port': WEB_PORT,
  }
  const wanted = process.argv[2]
  if (!(wanted in values)) {
    console.error(`usage: node dev/dev-origins.mjs ${Object.keys(values).join('|')}`)
    process.exit(2)
  }
  console.log(values[wanted])
}
