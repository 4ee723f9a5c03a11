import type { ApiDetailViewProps } from '../../frame/views'

// Stand-in until the API detail lands.
export function ApiDetailView({ slug, onBack }: ApiDetailViewProps) {
  return (
    <section class="animate-fadeup p-6">
      <button type="button" class="btn-ghost mb-4" onClick={onBack}>
        ← Marketplace
      </button>
      <h1 class="font-display text-2xl tracking-tight">{slug}</h1>
    </section>
  )
}
