import type { SettingsViewProps } from '../../frame/views'

// Stand-in until the key settings land; the frame already passes `apiKey` and `onKeyChange`.
export function SettingsView(_props: SettingsViewProps) {
  return (
    <section class="mx-auto max-w-2xl animate-fadeup p-6">
      <h1 class="font-display text-2xl tracking-tight">Settings</h1>
    </section>
  )
}
