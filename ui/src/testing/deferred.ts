// A promise that a test settles when it chooses.
export interface Deferred<T> {
  promise: Promise<T>
  resolve(value: T): void
  reject(reason: unknown): void
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

/** Lets pending promise callbacks, and the events they dispatch, run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

/** What `promise` has settled with, or 'pending', without waiting for it. */
export async function outcome<T>(promise: Promise<T>) {
  const pending = Symbol('pending')
  return Promise.race([promise, settle().then(() => pending)]).then((v) => (v === pending ? 'pending' : v))
}
