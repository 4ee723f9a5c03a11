// Screenshots that show what the page looks like now, kept for people as well as for tests.
import { copyFileSync, mkdirSync } from 'node:fs'
import path from 'node:path'
import { decodePng } from './png.mjs'
import { artifactPath, REPO_DIR } from './session.mjs'
import { sleep } from './wait.mjs'

/** Moves the pointer off the content and lets the engine paint what the page shows now. */
export async function settlePaint(session) {
  await session.actions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: 100, y: 600 }],
    },
  ])
  await session.executeAsync(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  )
  await sleep(300)
}

/** Keeps a screenshot in e2e/artifacts/ and, with TARVO_DOC_SCREENSHOTS=1, in docs/screenshots/. */
export async function keepScreenshot(session, name) {
  await settlePaint(session)
  const file = artifactPath(name)
  const png = await session.screenshot(file)
  if (process.env.TARVO_DOC_SCREENSHOTS === '1') {
    const docs = path.join(REPO_DIR, 'docs', 'screenshots')
    mkdirSync(docs, { recursive: true })
    copyFileSync(file, path.join(docs, name))
  }
  return decodePng(png)
}
