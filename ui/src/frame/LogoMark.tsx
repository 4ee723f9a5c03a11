// The same file becomes the desktop icons and the window icon at build time, so the mark in the
// sidebar and the one in the task bar cannot drift apart.
import logoSvg from './logo.svg?raw'

/** The product's mark: an amber diamond around a terracotta disc, on a 32-unit canvas. */
export function LogoMark({ size = 20 }: { size?: number }) {
  return (
    <span
      class="inline-flex shrink-0 [&>svg]:h-full [&>svg]:w-full"
      style={{ width: `${size}px`, height: `${size}px` }}
      // A build-time constant from the repository, never outside input.
      dangerouslySetInnerHTML={{ __html: logoSvg }}
    />
  )
}
