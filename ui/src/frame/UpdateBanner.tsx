import { useState } from 'preact/hooks'
import { failureMessage } from '../failure'
import { checkForUpdate, downloadAndInstall, restartApp, type UpdateProgressEvent } from '../host'
import { Sparkles } from '../icons'
import { useLoad } from '../use-load'

type Phase = 'idle' | 'downloading' | 'installing' | 'restarting'

/**
 * Whether the host's install step answers only once the package tool has finished, as on Linux,
 * where the application restarts itself only after the package was installed. Elsewhere the
 * host starts the installer and ends, so "Finished" is the last thing the page hears.
 */
export const installWaitsForPackageTool = (): boolean => /\bLinux\b/.test(navigator.userAgent)

/**
 * `received` of `total` bytes as a whole percent, halves rounded up. Whole-number arithmetic,
 * because 29 / 200 * 100 in floating point is 14.499… and would round down.
 */
export function percentOf(received: number, total: number): number {
  return Math.floor((received * 200 + total) / (2 * total))
}

/**
 * The bar under the title bar that offers a newer version. It asks the host once, when the page
 * starts, and takes no space until an update is offered. "Update now" downloads and installs it
 * with the progress shown ("Installing…" while the package tool runs, where the host waits for
 * it), then restarts the application; a failure brings the button back with the host's message on
 * a line of its own below, until the next press.
 */
export function UpdateBanner({ waitsForInstall = installWaitsForPackageTool() }: { waitsForInstall?: boolean }) {
  // A failed check shows nothing: the page works as well without an update.
  const update = useLoad(() => checkForUpdate(), []).value ?? null
  const [phase, setPhase] = useState<Phase>('idle')
  const [percent, setPercent] = useState(0)
  const [failure, setFailure] = useState<string | null>(null)

  if (!update) return null

  const install = async () => {
    setFailure(null)
    setPhase('downloading')
    let total = 0
    let received = 0
    const onEvent = (message: UpdateProgressEvent) => {
      switch (message.event) {
        case 'Started':
          total = message.data?.contentLength ?? 0
          break
        case 'Progress':
          received += message.data.chunkLength
          if (total !== 0) setPercent(percentOf(received, total))
          break
        case 'Finished':
          setPhase(waitsForInstall ? 'installing' : 'restarting')
          break
      }
    }
    try {
      await downloadAndInstall(update.rid, onEvent)
      setPhase('restarting')
      await restartApp()
    } catch (reason) {
      setPhase('idle')
      setFailure(failureMessage(reason))
    }
  }

  return (
    <div
      role="region"
      aria-label="Update"
      class="flex shrink-0 flex-wrap items-center justify-between gap-x-3 gap-y-1 border-b border-primary/25 bg-primary/10 px-4 py-2 text-sm"
    >
      <div class="flex items-center gap-2 text-fg">
        <Sparkles class="text-primary" />
        <span>
          TarvoLink <span class="font-medium text-primary">v{update.version}</span> is available.
        </span>
      </div>
      <div class="flex shrink-0 items-center gap-3">
        {phase === 'idle' && (
          <button
            type="button"
            class="whitespace-nowrap rounded-md bg-primary px-3 py-1 text-xs font-medium text-[#0d0d0f] hover:brightness-110"
            onClick={install}
          >
            Update now
          </button>
        )}
        {phase === 'downloading' && <span class="font-mono text-xs text-muted">Downloading… {percent}%</span>}
        {phase === 'installing' && <span class="text-xs text-muted">Installing…</span>}
        {phase === 'restarting' && <span class="text-xs text-ok">Restarting…</span>}
      </div>
      {phase === 'idle' && failure !== null && (
        <p role="alert" class="basis-full text-xs text-danger [overflow-wrap:anywhere]">
          {failure}
        </p>
      )}
    </div>
  )
}
