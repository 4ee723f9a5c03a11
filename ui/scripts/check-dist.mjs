// Fails the build unless dist/ holds exactly the three files the host embeds:
// index.html, assets/index-<8-char hash>.js and assets/index-<8-char hash>.css,
// with index.html loading both and every build setting filled in.
import { readdirSync, readFileSync } from 'node:fs'
import { join, relative, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const dist = fileURLToPath(new URL('../dist/', import.meta.url))
const HASH = '[a-z0-9]{8}'
const jsPattern = new RegExp(`^assets/index-${HASH}\\.js$`)
const cssPattern = new RegExp(`^assets/index-${HASH}\\.css$`)

/** @param {string} dir @returns {string[]} */
function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    return entry.isDirectory() ? listFiles(path) : [relative(dist, path).split(sep).join('/')]
  })
}

/** @type {string[]} */
const problems = []
let files = /** @type {string[]} */ ([])
try {
  files = listFiles(dist).sort()
} catch (err) {
  problems.push(`cannot read ${dist}: ${err instanceof Error ? err.message : String(err)}`)
}

const js = files.filter((f) => jsPattern.test(f))
const css = files.filter((f) => cssPattern.test(f))
const unexpected = files.filter((f) => f !== 'index.html' && !js.includes(f) && !css.includes(f))

if (files.length > 0) {
  if (!files.includes('index.html')) problems.push('index.html is missing')
  if (js.length !== 1) problems.push(`expected one assets/index-<8-char hash>.js, found ${js.length}`)
  if (css.length !== 1) problems.push(`expected one assets/index-<8-char hash>.css, found ${css.length}`)
  if (unexpected.length > 0) problems.push(`unexpected files: ${unexpected.join(', ')}`)
}

if (files.includes('index.html')) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8')
  const unreplaced = html.match(/%VITE_[A-Z0-9_]+%/g)
  if (unreplaced) problems.push(`index.html has unreplaced settings: ${[...new Set(unreplaced)].join(', ')}`)
  const scripts = html.match(/<script\b[^>]*>/g) ?? []
  if (scripts.length !== 1 || !js[0] || !scripts[0].includes(`src="/${js[0]}"`)) {
    problems.push(`index.html must load exactly one script, /${js[0] ?? 'assets/index-<hash>.js'}`)
  }
  if (css[0] && !html.includes(`href="/${css[0]}"`)) {
    problems.push(`index.html does not link /${css[0]}`)
  }
}

for (const file of js) {
  if (/\/[/*][#@] sourceMappingURL=/.test(readFileSync(join(dist, file), 'utf8'))) {
    problems.push(`${file} refers to a source map`)
  }
}

if (problems.length > 0) {
  console.error(`dist/ does not have the expected shape:\n  ${problems.join('\n  ')}`)
  console.error(`files found: ${files.join(', ') || '(none)'}`)
  process.exit(1)
}
console.log(`dist/ ok: ${files.join(', ')}`)
