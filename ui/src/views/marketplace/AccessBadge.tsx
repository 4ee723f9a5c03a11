/** Whether the gateway supplies the provider's credential: "key included", else "BYOK". */
export function AccessBadge({ keyIncluded }: { keyIncluded: boolean }) {
  return keyIncluded ? (
    <span class="badge badge-included shrink-0">key included</span>
  ) : (
    <span class="badge badge-plain shrink-0">BYOK</span>
  )
}
