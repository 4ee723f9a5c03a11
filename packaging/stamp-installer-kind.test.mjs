import assert from 'node:assert/strict'
import { test } from 'node:test'
import { stamp } from './stamp-installer-kind.mjs'

const marker = (kind) => `__TARVO_INSTALLER_KIND__:${kind}`
const binary = (...parts) => Buffer.from(parts.join(''), 'latin1')

test('stamps the one unstamped marker in place', () => {
  const before = binary('\x7fELF\0\0', marker('UNK'), '\0tail')
  const after = stamp(before, 'DEB')
  assert.deepEqual(after, binary('\x7fELF\0\0', marker('DEB'), '\0tail'))
  assert.equal(before.toString('latin1').includes(marker('UNK')), true, 'the input is left alone')
})

test('refuses what would ship a wrong or missing kind', () => {
  const cases = [
    { what: 'no marker', bytes: binary('\x7fELF\0\0'), kind: 'DEB', error: /found it 0 times/ },
    { what: 'two markers', bytes: binary(marker('UNK'), '\0', marker('UNK')), kind: 'DEB', error: /found it 2 times/ },
    {
      what: 'stamped already',
      bytes: binary('\0', marker('RPM'), '\0'),
      kind: 'DEB',
      error: /stamped already \(kind "RPM"\)/,
    },
    { what: 'unknown kind', bytes: binary(marker('UNK')), kind: 'deb', error: /unknown installer kind "deb"/ },
  ]
  for (const { what, bytes, kind, error } of cases) {
    assert.throws(() => stamp(bytes, kind), error, what)
  }
})
