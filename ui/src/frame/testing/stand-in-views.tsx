// Stand-ins for the four views in frame tests: they show the props the frame passes, keep a bit
// of local state, count how often they were created, and fire the frame's callbacks on demand.
import { useState } from 'preact/hooks'

export const created: Record<string, number> = {}

interface StandInProps {
  slug?: string
  apiKey?: string
  onOpen?(slug: string): void
  onBack?(): void
  onKeyChange?(key: string): void
  onKeyRefused?(key: string): void
  reselected?: number
}

export function standIn(name: string) {
  return function StandInView(props: StandInProps) {
    const [clicks, setClicks] = useState(() => {
      created[name] = (created[name] ?? 0) + 1
      return 0
    })
    return (
      <section data-view={name} data-slug={props.slug} data-api-key={props.apiKey} data-reselected={props.reselected}>
        <button type="button" onClick={() => setClicks(clicks + 1)}>
          {`${name} clicks: ${clicks}`}
        </button>
        {props.onOpen && (
          <button type="button" onClick={() => props.onOpen?.('weather-now')}>
            open weather-now
          </button>
        )}
        {props.onBack && (
          <button type="button" onClick={() => props.onBack?.()}>
            back
          </button>
        )}
        {props.onKeyRefused && (
          <button type="button" onClick={() => props.onKeyRefused?.(props.apiKey ?? '')}>
            call refused
          </button>
        )}
        {props.onKeyChange && (
          <>
            <button type="button" onClick={() => props.onKeyChange?.('tvk_live_saved')}>
              save key
            </button>
            <button type="button" onClick={() => props.onKeyChange?.('')}>
              clear key
            </button>
          </>
        )}
      </section>
    )
  }
}
