import { describe, expect, it } from 'vitest'
import type { CatalogueEntry } from '../../gateway'
import { healthOf, summarise } from './board'

function entry(slug: string, uptime: number | null, uptimeStatus = '', keyIncluded = false): CatalogueEntry {
  return { slug, title: slug, description: '', category: 'Misc', keyIncluded, endpointCount: 1, uptime, uptimeStatus }
}

describe('healthOf', () => {
  it.each([
    [95, '', 'ok'],
    [94.9, '', 'warn'],
    [0, '', 'warn'],
    [100, 'down', 'down'],
    [0, 'down', 'down'],
    [null, 'down', 'down'],
    [null, '', 'ok'],
    [null, 'maintenance', 'ok'],
    [97.3, 'degraded', 'ok'],
    [94.9, 'degraded', 'warn'],
  ] as const)('uptime %s, status word "%s": %s', (uptime, word, health) => {
    expect(healthOf(entry('x', uptime, word))).toBe(health)
  })
})

describe('summarise', () => {
  // Missing uptimes count as 0 and tie with a real 0; ties keep catalogue order.
  const catalogue = [
    entry('fine', 99.9, '', true),
    entry('slow-a', 91.2),
    entry('gone-null', null, 'down', true),
    entry('slower', 88),
    entry('gone-zero', 0, 'down'),
    entry('slow-b', 91.2),
    entry('gone-absent', null, 'down'),
    entry('gone-half', 62.5, 'down'),
    entry('edge', 95, '', true),
    entry('quiet', null, 'maintenance'),
  ]

  it('counts each class and the keyless entries', () => {
    const { operational, degraded, down, keyless, rated } = summarise(catalogue)
    expect({ operational, degraded, down, keyless }).toEqual({ operational: 3, degraded: 3, down: 4, keyless: 3 })
    expect(rated.map((r) => r.entry.slug)).toEqual(catalogue.map((e) => e.slug))
  })

  it('lists the entries that need attention by rising uptime, missing ones as 0, ties in catalogue order', () => {
    expect(summarise(catalogue).attention.map((r) => `${r.entry.slug}:${r.health}`)).toEqual([
      'gone-null:down',
      'gone-zero:down',
      'gone-absent:down',
      'gone-half:down',
      'slower:warn',
      'slow-a:warn',
      'slow-b:warn',
    ])
  })

  it('is empty for an empty catalogue', () => {
    expect(summarise([])).toEqual({ rated: [], operational: 0, degraded: 0, down: 0, keyless: 0, attention: [] })
  })
})
