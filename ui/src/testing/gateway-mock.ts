// The gateway as the page tests see it: an msw server that refuses any request a test did not
// give a handler for, reset after each test. Call once at the top of a test file.
import { cleanup } from '@testing-library/preact'
import { setupServer, type SetupServer } from 'msw/node'
import { afterAll, afterEach, beforeAll, vi } from 'vitest'

export function mockGateway(): SetupServer {
  const server = setupServer()
  beforeAll(() => server.listen({ onUnhandledRequest: 'error' }))
  afterEach(() => {
    cleanup()
    server.resetHandlers()
    vi.useRealTimers()
    vi.restoreAllMocks()
  })
  afterAll(() => server.close())
  return server
}
