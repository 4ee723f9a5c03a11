/** "TarvoLink" as one word, its second half in the accent colour. Size comes from `class`. */
export function Wordmark({ class: className = '' }: { class?: string }) {
  return (
    <span class={`font-display tracking-tight ${className}`}>
      Tarvo<span class="text-primary">Link</span>
    </span>
  )
}
