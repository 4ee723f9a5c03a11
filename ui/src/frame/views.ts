// The frame's contract with the four views: which view is shown, and what each one receives.
import type { KeyVerdict } from '../gateway'

export type ViewName = 'marketplace' | 'detail' | 'status' | 'settings'

/** The view the main area shows; only "detail" names an API. */
export type View =
  { name: 'marketplace' } | { name: 'detail'; slug: string } | { name: 'status' } | { name: 'settings' }

/** The views the sidebar can show directly. */
export type NavTarget = Exclude<ViewName, 'detail'>

export interface MarketplaceViewProps {
  /** Shows the detail view for the chosen card's API. */
  onOpen(slug: string): void
  /**
   * How often "Marketplace" was chosen in the sidebar while this view was already shown. The
   * view keeps its state then, but a catalogue that failed to load is asked for again.
   */
  reselected?: number
}

export interface ApiDetailViewProps {
  slug: string
  /** The user's key; "" when none is set. */
  apiKey: string
  /** Shows the marketplace. */
  onBack(): void
}

export interface StatusViewProps {
  apiKey: string
  /** Shows the detail view for a tile's or an attention row's API. */
  onOpen(slug: string): void
}

export interface SettingsViewProps {
  apiKey: string
  /** What the gateway said of the frame's key when it was last handed over. */
  keyVerdict?: KeyVerdict
  /** Hands the frame the trimmed saved key, or "" after clearing. */
  onKeyChange(key: string): void
}
