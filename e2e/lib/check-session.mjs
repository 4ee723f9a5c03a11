// `npm test` runs this first, so that a run outside the test session stops with one clear line.
import { requireTestSession } from './session.mjs'

try {
  requireTestSession()
} catch (err) {
  console.error(`e2e: ${err.message}`)
  process.exit(1)
}
