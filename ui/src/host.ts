// The page's only door to the host: a typed wrapper over the bridge the host injects before the
// page's scripts run. Nothing else in the page touches the injected globals.

type Listener = (message: unknown) => void

interface InjectedBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  Channel: new (onmessage: Listener) => object
  metadata: { windowLabel: string; viewLabel: string }
}

function injected(): InjectedBridge | undefined {
  return (window as unknown as { __TARVO__?: InjectedBridge }).__TARVO__
}

/** Calls a host command. Rejects with the host's message string. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = injected()
  if (!bridge) return Promise.reject('The host bridge is not available')
  return bridge.invoke(command, args) as Promise<T>
}

/** A listener the host can push ordered messages to; pass it as a command argument. */
export function channel<T>(onmessage: (message: T) => void): object {
  const bridge = injected()
  if (!bridge) throw new Error('The host bridge is not available')
  return new bridge.Channel(onmessage as Listener)
}

/** The label of the window that holds this page. */
export function windowLabel(): string {
  return injected()?.metadata.windowLabel ?? 'main'
}

/** Attribute that marks an element as a window drag region (presses on it move the window). */
export const dragRegion = { 'data-tarvo-drag-region': '' } as const

export const getKey = (): Promise<string> => invoke<string | null>('get_key').then((key) => key ?? '')
export const setKey = (key: string): Promise<void> => invoke<null>('set_key', { key }).then(() => undefined)
export const deleteKey = (): Promise<void> => invoke<null>('delete_key').then(() => undefined)
export const appVersion = (): Promise<string> => invoke<string>('app_version')

/** Registers the MCP server with Claude Desktop using `key`; answers the host's message. */
export const addToClaude = (key: string): Promise<string> => invoke<string>('add_to_claude', { key })
/** Opens an http(s), mailto or tel address in the program the desktop has for its scheme. */
export const openExternal = (path: string): Promise<void> =>
  invoke<null>('open_external', { path }).then(() => undefined)

export const minimizeWindow = (): Promise<void> =>
  invoke<null>('window_minimize', { label: windowLabel() }).then(() => undefined)
export const toggleMaximizeWindow = (): Promise<void> =>
  invoke<null>('window_toggle_maximize', { label: windowLabel() }).then(() => undefined)
export const closeWindow = (): Promise<void> =>
  invoke<null>('window_close', { label: windowLabel() }).then(() => undefined)

/** What `update_check` answers when a newer version is offered. */
export interface UpdateDescription {
  /** Handle of the offered update, for the download. */
  rid: number
  currentVersion: string
  version: string
  date: string | null
  body: string | null
  rawJson: unknown
}

/** Asks the host whether a newer version is offered (no options); null when none is. */
export const checkForUpdate = (): Promise<UpdateDescription | null> =>
  invoke<UpdateDescription | null>('update_check', {}).then((update) => update ?? null)

/** A message on the progress channel of a download, in the order the host sends them. */
export type UpdateProgressEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

/**
 * Downloads, verifies and installs the offered update `rid`, reporting progress to `onEvent`.
 * Resolves once the host has handed over to the installer; rejects with the host's message.
 */
export const downloadAndInstall = (rid: number, onEvent: (event: UpdateProgressEvent) => void): Promise<void> =>
  invoke<null>('update_download_and_install', { rid, onEvent: channel(onEvent) }).then(() => undefined)

/** Asks the host to start the application anew; the page ends soon after. */
export const restartApp = (): Promise<void> => invoke<null>('app_restart').then(() => undefined)
