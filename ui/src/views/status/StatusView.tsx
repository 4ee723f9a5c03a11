import type { StatusViewProps } from '../../frame/views'

// Stand-in until the health board lands; the frame already passes `apiKey` and `onOpen`.
export function StatusView(_props: StatusViewProps) {
  return (
    <section class="animate-fadeup p-6">
      <h1 class="font-display text-2xl tracking-tight">Status</h1>
    </section>
  )
}
