import { useEffect } from 'preact/hooks'
import { checkForUpdate } from '../host'

/**
 * The bar under the title bar that offers a newer version. It asks the host once, when the page
 * starts; until the bar itself is drawn it takes no space, whatever the answer.
 */
export function UpdateBanner() {
  useEffect(() => {
    checkForUpdate().catch(() => null)
  }, [])
  return null
}
