import { useCallback, useEffect, useRef, useState } from 'preact/hooks'
import { appVersion, getKey } from '../host'
import { ApiDetailView } from '../views/detail/ApiDetailView'
import { MarketplaceView } from '../views/marketplace/MarketplaceView'
import { SettingsView } from '../views/settings/SettingsView'
import { StatusView } from '../views/status/StatusView'
import { Sidebar } from './Sidebar'
import { TitleBar } from './TitleBar'
import { UpdateBanner } from './UpdateBanner'
import type { NavTarget, View } from './views'

function sameView(a: View, b: View): boolean {
  if (a.name !== b.name) return false
  return a.name !== 'detail' || a.slug === (b as { slug: string }).slug
}

/**
 * The page's root: title bar, update banner, sidebar and the main area with exactly one view.
 * It owns the shown view, the user's key as the host keeps it, and the application's version.
 */
export function AppFrame() {
  // `entry` counts transitions. The view element is keyed by it, so a view entered anew is
  // created fresh (and loads again) while re-choosing the shown view keeps it as it is; `again`
  // counts those re-choices, which a view that failed to load takes as a request to try again.
  const [shown, setShown] = useState<{ view: View; entry: number; again: number }>({
    view: { name: 'marketplace' },
    entry: 0,
    again: 0,
  })
  const [key, setKey] = useState('')
  const [version, setVersion] = useState('')
  const keyChanged = useRef(false)

  useEffect(() => {
    let live = true
    // Side by side with the banner's check; failures leave the empty defaults.
    getKey().then(
      (stored) => {
        // A key saved in the settings view before the host answered is the newer one.
        if (live && !keyChanged.current) setKey(stored ?? '')
      },
      () => {},
    )
    appVersion().then(
      (text) => {
        if (live && typeof text === 'string') setVersion(text)
      },
      () => {},
    )
    return () => {
      live = false
    }
  }, [])

  const show = useCallback((next: View) => {
    setShown((current) =>
      sameView(current.view, next)
        ? { ...current, again: current.again + 1 }
        : { view: next, entry: current.entry + 1, again: 0 },
    )
  }, [])
  const showNav = useCallback((name: NavTarget) => show({ name }), [show])
  const openDetail = useCallback((slug: string) => show({ name: 'detail', slug }), [show])
  const showMarketplace = useCallback(() => show({ name: 'marketplace' }), [show])
  const changeKey = useCallback((next: string) => {
    keyChanged.current = true
    setKey(next)
  }, [])

  const { view, entry, again } = shown
  let content
  switch (view.name) {
    case 'marketplace':
      content = <MarketplaceView key={entry} onOpen={openDetail} reselected={again} />
      break
    case 'detail':
      content = <ApiDetailView key={entry} slug={view.slug} apiKey={key} onBack={showMarketplace} />
      break
    case 'status':
      content = <StatusView key={entry} apiKey={key} onOpen={openDetail} />
      break
    case 'settings':
      content = <SettingsView key={entry} apiKey={key} onKeyChange={changeKey} />
      break
  }

  return (
    <div class="flex h-full flex-col overflow-hidden">
      <TitleBar />
      <UpdateBanner />
      <div class="flex min-h-0 flex-1">
        <Sidebar current={view.name} apiKey={key} version={version} onShow={showNav} />
        <main class="min-w-0 flex-1 overflow-y-auto">{content}</main>
      </div>
    </div>
  )
}
