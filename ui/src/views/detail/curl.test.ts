// The copied command line read back by a real POSIX shell: every word must arrive as it was.
/// <reference types="node" />
import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { gatewayBaseUrl } from '../../config'
import { curlCommand, shellQuote } from './curl'

/** The words `sh` makes of a command line, without running it: printed one per NUL. */
function wordsOf(line: string, env: Record<string, string> = {}): string[] {
  const out = execFileSync('/bin/sh', ['-c', `set -- ${line}; printf '%s\\0' "$@"`], {
    env: { PATH: '/usr/bin:/bin', ...env },
    encoding: 'utf8',
  })
  return out.split('\0').slice(0, -1)
}

const HOSTILE = [
  "it's",
  "''",
  '"double" and \\back\\slash',
  '$HOME ${PATH} $(touch /tmp/tarvo-pwned) `touch /tmp/tarvo-pwned`',
  'two\nlines\r\n',
  '; rm -rf / & | > < * ? [a] ~ # !',
  '',
  ' spaced  out ',
  'naïve ☃',
]

describe('shellQuote', () => {
  it.each(HOSTILE)('keeps %j one literal word', (value) => {
    expect(wordsOf(shellQuote(value))).toEqual([value])
  })
})

describe('curlCommand', () => {
  const values = new Map([
    ['q', "O'Brien & $USER `id`\nnext"],
    ['empty', ''],
    ['units', 'metric'],
  ])

  it('makes the request Send makes, with the key left to $TARVO_KEY', () => {
    const words = wordsOf(curlCommand('weather/now', 'current', values, "tvk_live_'secret'", false), {
      TARVO_KEY: 'from-the-shell',
    })
    expect(words).toEqual([
      'curl',
      '-X',
      'GET',
      `${gatewayBaseUrl}/v1/call/weather%2Fnow/current?q=O%27Brien+%26+%24USER+%60id%60%0Anext&units=metric`,
      '-H',
      'x-tarvo-key: from-the-shell',
      '-H',
      'x-tarvo-client: desktop',
    ])
  })

  it('writes the key itself in when asked, as one literal word', () => {
    const key = 'tvk_live_\'$(id)`x`"\n'
    const words = wordsOf(curlCommand('a', 'b', {}, key, true), { TARVO_KEY: 'not this' })
    expect(words.slice(3, 6)).toEqual([`${gatewayBaseUrl}/v1/call/a/b`, '-H', `x-tarvo-key: ${key}`])
  })

  it('falls back to $TARVO_KEY when there is no key to write in', () => {
    expect(curlCommand('a', 'b', {}, '', true)).toContain('"x-tarvo-key: $TARVO_KEY"')
  })
})
