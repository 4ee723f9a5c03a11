import type { MarketplaceViewProps } from '../../frame/views'

// Stand-in until the catalogue grid lands; the frame already passes `onOpen`.
export function MarketplaceView(_props: MarketplaceViewProps) {
  return (
    <section class="animate-fadeup p-6">
      <h1 class="font-display text-2xl tracking-tight">Marketplace</h1>
    </section>
  )
}
