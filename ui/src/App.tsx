// Placeholder screen until the application frame lands.
export function App() {
  return (
    <div class="flex h-full flex-col bg-bg text-fg">
      <div data-tarvo-drag-region="" class="h-9 shrink-0" />
      <main class="flex flex-1 flex-col items-center justify-center gap-2 animate-fadeup">
        <h1 class="font-display text-3xl tracking-tight">
          <span>Tarvo</span>
          <span class="text-primary">Link</span>
        </h1>
        <p class="text-[11px] text-muted">one key, every API</p>
      </main>
    </div>
  )
}
