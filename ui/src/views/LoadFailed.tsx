/** A load's failure where its content would stand: the message in `danger`, and "Try again". */
export function LoadFailed({ message, onRetry }: { message: string; onRetry(): void }) {
  return (
    <div class="flex flex-wrap items-center gap-3">
      <p role="alert" class="text-danger">
        {message}
      </p>
      <button type="button" class="btn-ghost" onClick={onRetry}>
        Try again
      </button>
    </div>
  )
}
