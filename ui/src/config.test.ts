import { afterEach, describe, expect, it, vi } from 'vitest'

afterEach(() => {
  vi.unstubAllEnvs()
  vi.resetModules()
})

describe('config', () => {
  it.each([
    ['http://127.0.0.1:8787', 'http://127.0.0.1:8787'],
    ['https://gateway.example/', 'https://gateway.example'],
    ['https://gateway.example//', 'https://gateway.example'],
    ['https://host.example/base/', 'https://host.example/base'],
  ])('reads %s from the build settings as %s', async (raw, expected) => {
    vi.stubEnv('VITE_GATEWAY_URL', raw)
    vi.stubEnv('VITE_WEB_ORIGIN', raw)
    const config = await import('./config')
    expect(config.gatewayBaseUrl).toBe(expected)
    expect(config.webOrigin).toBe(expected)
  })
})
