// @vitest-environment node
// The gateway client against the demo gateway on loopback: the same paths, encodings and reply
// shapes as the real one, over a real socket.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'

interface RunningGateway {
  url: string
  close(): Promise<void>
}

const DEMO_KEY = 'tvk_live_demo_7f3a9c2e5b8d4f10'

let demo: RunningGateway
let client: typeof import('./gateway')

beforeAll(async () => {
  const serverUrl = new URL('../../dev/gateway/server.mjs', import.meta.url).href
  const { startGateway } = (await import(/* @vite-ignore */ serverUrl)) as {
    startGateway(options: { port: number; host: string }): Promise<RunningGateway>
  }
  demo = await startGateway({ port: 0, host: '127.0.0.1' })
  vi.stubEnv('VITE_GATEWAY_URL', demo.url)
  vi.resetModules()
  client = await import('./gateway')
})

afterAll(async () => {
  vi.unstubAllEnvs()
  await demo?.close()
})

/** The request as the gateway's echo endpoint received it. */
async function echoed(values: Record<string, string>) {
  const reply = await client.callEndpoint('http-echo', 'echo', values, DEMO_KEY)
  expect(reply.status).toBe(200)
  return JSON.parse(reply.text ?? '').received as {
    rawQuery: string | null
    query: { name: string; value: string }[]
    client: string | null
    keyPresent: boolean
  }
}

describe('against the demo gateway', () => {
  it('loads the catalogue, a detail and snippets', async () => {
    const entries = await client.gateway.list()
    expect(entries).toHaveLength(44)
    expect(entries.find((entry) => entry.slug === 'rss-to-json')).toMatchObject({ uptime: null, uptimeStatus: 'down' })

    const legacy = await client.gateway.detail('legacy feeds/v1')
    expect(legacy.endpoints.map((endpoint) => endpoint.operationId)).toEqual(['listItems'])

    expect(await client.gateway.sdk('http-echo', 'rust')).toBe(42)
    await expect(client.gateway.sdk('legacy-sms', 'typescript')).rejects.toThrow('The gateway sent no SDK snippet')
    await expect(client.gateway.detail('no-such-api')).rejects.toThrow(/^Gateway 404$/)
    await expect(client.gateway.sdk('http-echo', 'cobol' as 'go')).rejects.toThrow(/^Gateway 400$/)
  })

  it('sends the form-encoded values the gateway decodes back, and the client word', async () => {
    const received = await echoed({ message: 'a b&c', tags: '' })
    expect(received.rawQuery).toBe('message=a+b%26c')
    expect(received.query).toEqual([{ name: 'message', value: 'a b&c' }])
    expect(received).toMatchObject({ client: 'desktop', keyPresent: true })

    expect((await echoed({ message: '', tags: '' })).rawQuery).toBeNull()
  })

  it('types image, header-less and error replies', async () => {
    const image = await client.callEndpoint('placeholder-images', 'thumbnail', { size: '4' }, DEMO_KEY)
    expect(image).toMatchObject({ status: 200, contentType: 'IMAGE/PNG' })
    expect(image.imageUrl).toMatch(/^blob:/)
    client.releaseReply(image)

    const pong = await client.callEndpoint('http-echo', 'ping', {}, DEMO_KEY)
    expect(pong).toMatchObject({ status: 200, contentType: '', text: 'pong\n', size: 5 })
    expect(pong.headers?.map(([name]) => name)).toContain('x-request-id')
    const failed = await client.callEndpoint('http-echo', 'missingResource', {}, DEMO_KEY)
    expect(failed.status).toBe(404)
    expect(JSON.parse(failed.text ?? '')).toHaveProperty('error')

    const legacy = await client.callEndpoint('legacy feeds/v1', 'listItems', {}, DEMO_KEY)
    expect(legacy.status).toBe(200)
    expect((await client.callEndpoint('http-echo', 'echo', {}, 'not-a-key')).status).toBe(401)
  })

  it('reads key usage and health', async () => {
    expect(await client.fetchKeyInfo(DEMO_KEY)).toEqual({ usage: 12873, plan: 'Builder' })
    for (const key of ['tvk_live_empty_0000000000000000', 'tvk_live_nodata_000000000000000', '', 'nope']) {
      expect(await client.fetchKeyInfo(key)).toBeNull()
    }
    expect(await client.checkHealth()).toBe(true)
  })
})
