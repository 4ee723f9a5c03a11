// The remembering filter must answer every query exactly as a fresh pass over the catalogue
// would, whatever came before it: typing, taking back, a chip chosen between two keystrokes.
import { describe, expect, it } from 'vitest'
import { toCatalogueEntry } from '../../gateway'
import { createFilter, filterEntries, searchIndex } from './catalogue'

const entries = [
  ['Weather Now', 'Current conditions', 'Weather'],
  ['Air Quality', 'AQI and pollen, weather-related', 'Weather'],
  ['Geocoder', 'Addresses to coordinates', 'Maps'],
  ['Rain Radar', 'Weather radar tiles', 'Maps'],
  ['Currency Rates', 'Daily FX', 'Finance'],
  ['Weatherproof Ledger', 'Ledgers that last', 'Finance'],
  ['nowcast', 'a\u0000b', 'weather'],
].map(([title, description, category], i) => toCatalogueEntry({ slug: `s${i}`, title, description, category }))

const titles = (items: { entry: { title: string } }[]) => items.map((item) => item.entry.title)

describe('createFilter', () => {
  it('gives what a fresh pass gives, query after query', () => {
    const index = searchIndex(entries)
    const filter = createFilter(index)
    const steps: [string, string | null][] = [
      ['w', null],
      ['we', null],
      ['wea', null],
      ['weat', null],
      ['weather', null],
      ['weather ', null],
      ['weather r', null],
      ['weather', null],
      ['wea', null],
      ['wea', 'Maps'],
      ['weat', 'Maps'],
      ['weat', null],
      ['  WEATHER  ', null],
      ['maps', null],
      ['ma', 'Finance'],
      ['', 'Finance'],
      ['', null],
      ['now', null],
      ['no', null],
      ['a\u0000b', null],
      ['ather', 'weather'],
      ['', 'Weather'],
    ]
    for (const [query, chosen] of steps) {
      expect(titles(filter(query, chosen)), `"${query}" in ${chosen}`).toEqual(
        titles(filterEntries(index, query, chosen)),
      )
    }
  })

  it('looks in each field on its own, never across two', () => {
    const index = searchIndex(entries)
    expect(titles(filterEntries(index, 'now\u0000a', null))).toEqual([])
    expect(titles(filterEntries(index, 'nowcurrent', null))).toEqual([])
    expect(titles(filterEntries(index, 'nowcast', null))).toEqual(['nowcast'])
  })
})
