import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as host from '../host'
import type { UpdateDescription, UpdateProgressEvent } from '../host'
import { UpdateBanner } from './UpdateBanner'
import { deferred } from '../testing/deferred'

vi.mock(import('../host'), async (importOriginal) => ({
  ...(await importOriginal()),
  checkForUpdate: vi.fn(),
  downloadAndInstall: vi.fn(),
  restartApp: vi.fn(),
}))

const mocked = vi.mocked(host)

const OFFER: UpdateDescription = {
  rid: 4,
  currentVersion: '0.1.3',
  version: '0.2.0',
  date: null,
  body: null,
  rawJson: {},
}

/** The download the banner started: its progress listener and the promise it waits on. */
let download: { send(event: UpdateProgressEvent): Promise<void> } & ReturnType<typeof deferred<void>>

beforeEach(() => {
  vi.resetAllMocks()
  mocked.checkForUpdate.mockResolvedValue(OFFER)
  mocked.restartApp.mockResolvedValue(undefined)
  mocked.downloadAndInstall.mockImplementation((_rid, onEvent) => {
    const pending = deferred<void>()
    download = { ...pending, send: (event) => act(() => onEvent(event)) }
    return pending.promise
  })
})
afterEach(cleanup)

const settle = () => act(async () => {})
const updateButton = () => screen.queryByRole('button', { name: 'Update now' })
const failure = () => screen.queryByRole('alert')

async function renderOffered(waitsForInstall = false) {
  const view = render(<UpdateBanner waitsForInstall={waitsForInstall} />)
  await settle()
  return view
}
async function pressUpdate() {
  fireEvent.click(updateButton() as HTMLElement)
  await settle()
}
const progressText = () => screen.queryByText(/^Downloading… /)?.textContent

describe('UpdateBanner', () => {
  it.each([
    ['no update is offered', () => mocked.checkForUpdate.mockResolvedValue(null)],
    ['the check fails', () => mocked.checkForUpdate.mockRejectedValue('error sending request')],
  ])('takes no space and says nothing when %s', async (_case, arrange) => {
    arrange()
    const { container } = await renderOffered()
    expect(mocked.checkForUpdate).toHaveBeenCalledTimes(1)
    expect(mocked.checkForUpdate).toHaveBeenCalledWith()
    expect(container.innerHTML).toBe('')
  })

  it('names the offered version and offers "Update now" for that update', async () => {
    const { container } = await renderOffered()
    expect(container.textContent).toBe('TarvoLink v0.2.0 is available.Update now')
    expect(screen.getByText('v0.2.0').className).toContain('text-primary')
    await pressUpdate()
    expect(mocked.downloadAndInstall).toHaveBeenCalledWith(4, expect.any(Function))
    expect(updateButton()).toBeNull()
  })

  it.each([
    ['300 bytes in three pieces', 300, [100, 100, 100], [33, 67, 100]],
    ['halves rounded up, exactly', 200, [29, 2], [15, 16]],
    ['more than announced, not capped', 100, [60, 60], [60, 120]],
    ['no size announced', null, [100, 100], [0, 0]],
    ['a size of 0', 0, [50], [0]],
  ])('shows the percent for %s', async (_case, contentLength, pieces, expected) => {
    await renderOffered()
    await pressUpdate()
    expect(progressText()).toBe('Downloading… 0%')
    await download.send({ event: 'Started', data: { contentLength } })
    const seen = []
    for (const chunkLength of pieces) {
      await download.send({ event: 'Progress', data: { chunkLength } })
      seen.push(Number(/(\d+)%$/.exec(progressText() ?? '')?.[1]))
    }
    expect(seen).toEqual(expected)
  })

  it('shows "Restarting…" once the download is complete, then restarts the application', async () => {
    await renderOffered()
    await pressUpdate()
    await download.send({ event: 'Started', data: { contentLength: 10 } })
    await download.send({ event: 'Progress', data: { chunkLength: 10 } })
    await download.send({ event: 'Finished' })
    expect(screen.getByText('Restarting…').className).toContain('text-ok')
    expect(mocked.restartApp).not.toHaveBeenCalled()
    await act(async () => download.resolve())
    expect(mocked.restartApp).toHaveBeenCalledTimes(1)
    expect(screen.getByText('Restarting…')).toBeTruthy()
  })

  it('where the host waits for the package tool, says "Installing…" until it answers, then restarts', async () => {
    await renderOffered(true)
    await pressUpdate()
    await download.send({ event: 'Started', data: { contentLength: 10 } })
    await download.send({ event: 'Progress', data: { chunkLength: 10 } })
    await download.send({ event: 'Finished' })
    expect(screen.getByText('Installing…')).toBeTruthy()
    expect(screen.queryByText('Restarting…')).toBeNull()
    await act(async () => download.resolve())
    expect(screen.queryByText('Installing…')).toBeNull()
    expect(screen.getByText('Restarting…')).toBeTruthy()
    expect(mocked.restartApp).toHaveBeenCalledTimes(1)
  })

  it.each([
    [
      'the download breaks off',
      false,
      () => download.reject('error decoding response body'),
      'error decoding response body',
    ],
    [
      'the signature does not hold, after "Finished"',
      true,
      () => download.reject('The signature verification failed'),
      'The signature verification failed',
    ],
    [
      'the restart fails',
      true,
      () => {
        mocked.restartApp.mockRejectedValue(new Error('restart refused'))
        download.resolve()
      },
      'restart refused',
    ],
  ])(
    'brings back "Update now" with the message when %s, until the next press',
    async (_case, finished, fail, message) => {
      await renderOffered()
      await pressUpdate()
      await download.send({ event: 'Started', data: { contentLength: 300 } })
      await download.send({ event: 'Progress', data: { chunkLength: 100 } })
      if (finished) await download.send({ event: 'Finished' })
      await act(async () => fail())
      await settle()

      expect(updateButton()).not.toBeNull()
      expect(failure()?.textContent).toBe(message)
      expect(failure()?.className).toContain('text-danger')

      await pressUpdate()
      expect(failure()).toBeNull()
      // The percent keeps its last value until the new download announces a size.
      expect(progressText()).toBe('Downloading… 33%')
      expect(mocked.downloadAndInstall).toHaveBeenCalledTimes(2)
    },
  )
})
