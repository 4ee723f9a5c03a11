// Which of the four views the frame shows. Each view declares the props it takes itself.

export type ViewName = 'marketplace' | 'detail' | 'status' | 'settings'

/** The view the main area shows; only "detail" names an API. */
export type View =
  { name: 'marketplace' } | { name: 'detail'; slug: string } | { name: 'status' } | { name: 'settings' }

/** The views the sidebar can show directly. */
export type NavTarget = Exclude<ViewName, 'detail'>
