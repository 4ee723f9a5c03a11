import { cleanup, render } from '@testing-library/preact'
import { afterEach, describe, expect, it } from 'vitest'
import * as icons from './icons'

afterEach(cleanup)

const all = [
  ['Activity', icons.Activity],
  ['CircleCheck', icons.CircleCheck],
  ['CircleX', icons.CircleX],
  ['RefreshCw', icons.RefreshCw],
  ['Sparkles', icons.Sparkles],
  ['TriangleAlert', icons.TriangleAlert],
  ['Zap', icons.Zap],
] as const

describe('icons', () => {
  it.each(all)('%s is a 16 px outline in the text colour, hidden from assistive technology', (_name, Icon) => {
    const svg = render(<Icon />).container.querySelector('svg') as SVGSVGElement
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['16', '16'])
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24')
    expect(svg.getAttribute('stroke-width')).toBe('2')
    expect(svg.getAttribute('stroke')).toBe('currentColor')
    expect(svg.getAttribute('fill')).toBe('none')
    expect(svg.getAttribute('aria-hidden')).toBe('true')
  })

  it('takes extra classes, such as the spin of the refresh icon', () => {
    const svg = render(<icons.RefreshCw class="animate-spin" />).container.querySelector('svg') as SVGSVGElement
    expect(svg.classList.contains('animate-spin')).toBe(true)
    expect(svg.getAttribute('width')).toBe('16')
  })
})
