/** The product's mark: an amber diamond around a terracotta disc, on a 32-unit canvas. */
export function LogoMark({ size = 20 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" fill="none" aria-hidden="true">
      <polygon
        points="16,4 28,16 16,28 4,16"
        fill="none"
        stroke="#E0A23C"
        stroke-width="2.4"
        stroke-linejoin="round"
      />
      <circle cx="16" cy="16" r="3" fill="#C2603B" />
    </svg>
  )
}
