// Where things are, and the guard that keeps the tests inside a throw-away test session.
import { accessSync, constants, mkdirSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const E2E_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
export const REPO_DIR = path.resolve(E2E_DIR, '..')
export const ARTIFACTS_DIR = path.join(E2E_DIR, 'artifacts')

/** The application origin of the dev build and the demo gateway address compiled into its page. */
export const APP_ORIGIN = 'tarvolink://app'
export { GATEWAY_PORT, GATEWAY_URL, WEB_ORIGIN } from '../../dev/dev-origins.mjs'

const SESSION_HINT =
  'run the end-to-end tests inside scripts/with-test-session, which gives them an Xvfb display, a private ' +
  'D-Bus session and a throw-away HOME: `cd e2e && ../scripts/with-test-session npm test` (or `make test-e2e`)'

/** Throws unless the process runs inside scripts/with-test-session with a display. */
export function requireTestSession() {
  if (!process.env.DISPLAY) throw new Error(`DISPLAY is not set: ${SESSION_HINT}`)
  if (!process.env.TARVO_IN_TEST_SESSION) throw new Error(`not inside a test session: ${SESSION_HINT}`)
}

/** The application binary: $TARVO_APP (relative paths from e2e/), else ../build/dev/tarvolink. */
export function appPath() {
  const app = path.resolve(E2E_DIR, process.env.TARVO_APP || '../build/dev/tarvolink')
  try {
    accessSync(app, constants.X_OK)
  } catch {
    throw new Error(
      `the application ${app} does not exist or is not executable: build it with ` +
        '`cmake --preset dev && cmake --build --preset dev`, or point TARVO_APP at a binary',
    )
  }
  return app
}

/** A path in e2e/artifacts/ (created on demand) for screenshots and logs kept after a run. */
export function artifactPath(name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true })
  return path.join(ARTIFACTS_DIR, name)
}
