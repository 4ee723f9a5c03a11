// A JSON reply as a tree of rows: its members in document order, each container foldable, each
// row with the path that reaches it. Rows are a flat list so that the view can show only the
// ones in sight, however large the reply.

/** One member of the reply: the root, a container (object or array) or a plain value. */
export interface TreeNode {
  depth: number
  /** Its name in the parent object, its position in the parent array; null for the root. */
  key: string | number | null
  /** The path from the root, e.g. `data.items[2].name`; "" for the root. */
  path: string
  kind: 'object' | 'array' | 'value'
  /** A plain value as JSON; a container's summary, e.g. "{3}" or "[12]". */
  text: string
  /** The position after this node's last descendant: a folded container skips to it. */
  end: number
  /** The position of the parent, -1 for the root. */
  parent: number
  value: unknown
}

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/

/** A member's path: `.name` for a name that is an identifier, `["a b"]` for any other, `[2]` in an array. */
export function childPath(parent: string, key: string | number): string {
  if (typeof key === 'number') return `${parent}[${key}]`
  if (IDENTIFIER.test(key)) return parent === '' ? key : `${parent}.${key}`
  return `${parent}[${JSON.stringify(key)}]`
}

/** The rows of a parsed JSON value, in document order. */
export function buildTree(root: unknown): TreeNode[] {
  const nodes: TreeNode[] = []
  const visit = (value: unknown, key: string | number | null, path: string, depth: number, parent: number) => {
    const at = nodes.length
    if (typeof value === 'object' && value !== null) {
      const array = Array.isArray(value)
      const entries: [string | number, unknown][] = array
        ? value.map((item, index) => [index, item])
        : Object.entries(value as Record<string, unknown>)
      const node: TreeNode = {
        depth,
        key,
        path,
        kind: array ? 'array' : 'object',
        text: array ? `[${entries.length}]` : `{${entries.length}}`,
        end: 0,
        parent,
        value,
      }
      nodes.push(node)
      for (const [name, item] of entries) visit(item, name, childPath(path, name), depth + 1, at)
      node.end = nodes.length
    } else {
      nodes.push({ depth, key, path, kind: 'value', text: JSON.stringify(value), end: at + 1, parent, value })
    }
  }
  visit(root, null, '', 0, -1)
  return nodes
}

/** What "Copy value" takes: a string as it is, anything else as JSON indented by two spaces. */
export function copyText(node: TreeNode): string {
  return typeof node.value === 'string' ? node.value : JSON.stringify(node.value, null, 2)
}

/** The positions of the rows in sight: a folded container hides all of its descendants. */
export function visibleRows(nodes: readonly TreeNode[], folded: ReadonlySet<number>): number[] {
  const rows: number[] = []
  for (let at = 0; at < nodes.length; at = folded.has(at) ? nodes[at].end : at + 1) rows.push(at)
  return rows
}

/** "Fold all": every container but the root, which keeps its members in sight. */
export function foldAll(nodes: readonly TreeNode[]): Set<number> {
  const folded = new Set<number>()
  nodes.forEach((node, at) => {
    if (at > 0 && node.kind !== 'value' && node.end > at + 1) folded.add(at)
  })
  return folded
}

/** The folded set with every container around `at` unfolded, so that row `at` is in sight. */
export function unfoldTo(nodes: readonly TreeNode[], folded: ReadonlySet<number>, at: number): Set<number> {
  const next = new Set(folded)
  for (let up = nodes[at].parent; up >= 0; up = nodes[up].parent) next.delete(up)
  return next
}

/** At most this many matches are counted and highlighted; the count then reads "…+". */
export const MATCH_LIMIT = 5000

/** The rows whose name or value holds `query`, any case, in document order. */
export function treeMatches(nodes: readonly TreeNode[], query: string): number[] {
  if (query === '') return []
  const wanted = query.toLowerCase()
  const found: number[] = []
  for (let at = 0; at < nodes.length && found.length < MATCH_LIMIT; at++) {
    const node = nodes[at]
    if (
      (node.key !== null && String(node.key).toLowerCase().includes(wanted)) ||
      (node.kind === 'value' && node.text.toLowerCase().includes(wanted))
    )
      found.push(at)
  }
  return found
}

/** Where `query` occurs in `text`, any case, as start offsets, without overlaps. */
export function textMatches(text: string, query: string): number[] {
  if (query === '') return []
  const haystack = text.toLowerCase()
  const wanted = query.toLowerCase()
  const found: number[] = []
  for (
    let at = haystack.indexOf(wanted);
    at !== -1 && found.length < MATCH_LIMIT;
    at = haystack.indexOf(wanted, at + wanted.length)
  )
    found.push(at)
  return found
}

/** The pieces of `text` around the occurrences of `query`: [piece, whether it is a match]. */
export function splitMatches(text: string, query: string): [string, boolean][] {
  const starts = textMatches(text, query)
  const pieces: [string, boolean][] = []
  let from = 0
  for (const start of starts) {
    if (start > from) pieces.push([text.slice(from, start), false])
    pieces.push([text.slice(start, start + query.length), true])
    from = start + query.length
  }
  if (from < text.length || pieces.length === 0) pieces.push([text.slice(from), false])
  return pieces
}

/** The match after (step 1) or before (step -1) `current`, round the ends; -1 without matches. */
export function stepMatch(current: number, count: number, step: 1 | -1): number {
  if (count === 0) return -1
  if (current < 0) return step === 1 ? 0 : count - 1
  return (current + step + count) % count
}
