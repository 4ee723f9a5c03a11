import { cleanup, render, screen } from '@testing-library/preact'
import { afterEach, describe, expect, it } from 'vitest'
import { App } from './App'

afterEach(cleanup)

describe('App placeholder', () => {
  it('shows the two-colour wordmark as the single word "TarvoLink" with its tagline', () => {
    render(<App />)
    const wordmark = screen.getByRole('heading', { level: 1 })
    expect(wordmark.textContent).toBe('TarvoLink')
    // The accent half is its own element so it can carry the primary colour.
    const accent = screen.getByText('Link')
    expect(accent).not.toBe(wordmark)
    expect(accent.classList.contains('text-primary')).toBe(true)
    expect(screen.getByText('one key, every API')).toBeTruthy()
  })

  it('has one window drag strip that keeps clear of the wordmark', () => {
    const { container } = render(<App />)
    const strips = container.querySelectorAll('[data-tarvo-drag-region]')
    expect(strips).toHaveLength(1)
    expect(strips[0].getAttribute('data-tarvo-drag-region')).toBe('')
    expect(strips[0].contains(screen.getByRole('heading', { level: 1 }))).toBe(false)
  })
})
