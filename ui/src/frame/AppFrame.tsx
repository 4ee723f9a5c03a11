import { useCallback, useEffect, useRef, useState } from 'preact/hooks'
import { checkKeyAccepted, type KeyVerdict } from '../gateway'
import { appVersion, closeWindow, getKey } from '../host'
import { useLoad } from '../use-load'
import { ApiDetailView } from '../views/detail/ApiDetailView'
import type { SortOrder } from '../views/marketplace/catalogue'
import { MarketplaceView } from '../views/marketplace/MarketplaceView'
import { SEARCH_FIELD_ID } from '../views/marketplace/search-field'
import { SettingsView } from '../views/settings/SettingsView'
import { StatusView } from '../views/status/StatusView'
import { Sidebar } from './Sidebar'
import { TitleBar } from './TitleBar'
import { shortcutFor } from './shortcuts'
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
  // `visit` counts transitions. The view element is keyed by it, so a view entered anew is
  // created fresh (and loads again) while re-choosing the current view keeps it as it is;
  // `reselected` counts those re-choices, which a view that failed to load takes as a request to
  // try again.
  const [navigation, setNavigation] = useState<{ view: View; visit: number; reselected: number }>({
    view: { name: 'marketplace' },
    visit: 0,
    reselected: 0,
  })
  const [key, setKey] = useState('')
  // The marketplace's card order holds for the run, across its visits.
  const [order, setOrder] = useState<SortOrder>('catalogue')
  // Counts the keys handed to the frame (at start and by each save), each one checked once.
  const [keyRevision, setKeyRevision] = useState(0)
  // Side by side with the banner's check; a failure leaves the version unsaid.
  const versionText = useLoad(() => appVersion(), []).value
  const version = typeof versionText === 'string' ? versionText : ''
  const keyChanged = useRef(false)
  // Set when a shortcut asked for the search field before the marketplace was shown.
  const searchWanted = useRef(false)

  useEffect(() => {
    let live = true
    // Side by side with the banner's check; a failure leaves no key.
    getKey().then(
      (stored) => {
        // A key saved in the settings view before the host answered is the newer one.
        if (live && !keyChanged.current) {
          setKey(stored ?? '')
          setKeyRevision((n) => n + 1)
        }
      },
      () => {},
    )
    return () => {
      live = false
    }
  }, [])

  const show = useCallback((next: View) => {
    setNavigation((current) =>
      sameView(current.view, next)
        ? { ...current, reselected: current.reselected + 1 }
        : { view: next, visit: current.visit + 1, reselected: 0 },
    )
  }, [])
  const showNav = useCallback((name: NavTarget) => show({ name }), [show])
  const openDetail = useCallback((slug: string) => show({ name: 'detail', slug }), [show])
  const showMarketplace = useCallback(() => show({ name: 'marketplace' }), [show])
  // The key a call found refused (a 401), until a key is handed to the frame again.
  const [refusedByCall, setRefusedByCall] = useState<string | null>(null)
  const changeKey = useCallback((next: string) => {
    keyChanged.current = true
    setRefusedByCall(null)
    setKey(next)
    setKeyRevision((n) => n + 1)
  }, [])

  // One call to the key-usage endpoint for each key the frame is handed: whether the gateway
  // takes it. A check that gets no clear answer leaves nothing said about the key.
  const verdict = useLoad<KeyVerdict>(
    () => (key === '' ? Promise.resolve('unknown') : checkKeyAccepted(key)),
    [key, keyRevision],
  )
  const keyVerdict: KeyVerdict =
    refusedByCall === key ? 'refused' : verdict.loading ? 'unknown' : (verdict.value ?? 'unknown')

  const focusSearch = useCallback(() => {
    const field = document.getElementById(SEARCH_FIELD_ID)
    if (field === null) {
      searchWanted.current = true
      show({ name: 'marketplace' })
    } else {
      field.focus()
    }
  }, [show])

  useEffect(() => {
    if (!searchWanted.current) return
    searchWanted.current = false
    document.getElementById(SEARCH_FIELD_ID)?.focus()
  }, [navigation])

  // The keyboard shortcuts that reach across the page. Those of a part of it (an endpoint row, a
  // parameter field) are that part's own and stop here.
  const viewName = navigation.view.name
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.repeat) return
      const action = shortcutFor(event, viewName, document.activeElement)
      if (action === null) return
      event.preventDefault()
      switch (action) {
        case 'search':
          focusSearch()
          break
        case 'marketplace':
        case 'status':
        case 'settings':
          show({ name: action })
          break
        case 'back':
          show({ name: 'marketplace' })
          break
        case 'close':
          closeWindow().catch(() => {})
          break
      }
    }
    document.addEventListener('keydown', onKeyDown)
    return () => document.removeEventListener('keydown', onKeyDown)
  }, [viewName, show, focusSearch])

  // The skip link: the focus to the sidebar's highlighted entry.
  const skipToSidebar = (event: MouseEvent) => {
    event.preventDefault()
    document.querySelector<HTMLElement>('#sidebar nav [aria-current="page"]')?.focus()
  }

  const { view, visit, reselected } = navigation
  let content
  switch (view.name) {
    case 'marketplace':
      content = (
        <MarketplaceView key={visit} onOpen={openDetail} reselected={reselected} order={order} onOrder={setOrder} />
      )
      break
    case 'detail':
      content = (
        <ApiDetailView
          key={visit}
          slug={view.slug}
          apiKey={key}
          onBack={showMarketplace}
          onKeyRefused={setRefusedByCall}
        />
      )
      break
    case 'status':
      content = <StatusView key={visit} apiKey={key} onOpen={openDetail} />
      break
    case 'settings':
      content = <SettingsView key={visit} apiKey={key} onKeyChange={changeKey} keyVerdict={keyVerdict} />
      break
  }

  return (
    <div class="flex h-full flex-col overflow-hidden">
      <a
        href="#sidebar"
        class="sr-only rounded-lg bg-bg-raised px-3 py-2 text-sm text-fg focus:not-sr-only focus:fixed focus:top-2 focus:left-2 focus:z-50"
        onClick={skipToSidebar}
      >
        Skip to the sidebar
      </a>
      <TitleBar />
      <UpdateBanner />
      <div class="flex min-h-0 flex-1">
        <Sidebar current={view.name} apiKey={key} keyVerdict={keyVerdict} version={version} onShow={showNav} />
        <main class="min-w-0 flex-1 scroll-py-2 overflow-y-auto">{content}</main>
      </div>
    </div>
  )
}
