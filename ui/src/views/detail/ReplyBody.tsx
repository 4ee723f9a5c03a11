import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks'
import { CopyButton } from './CopyButton'
import {
  buildTree,
  copyText,
  foldAll,
  MATCH_LIMIT,
  splitMatches,
  stepMatch,
  textMatches,
  treeMatches,
  unfoldTo,
  visibleRows,
  type TreeNode,
} from './json-tree'

/** The height of one tree row in pixels; rows are one line each, so the view can place them by count. */
export const TREE_ROW_PX = 20
/** The tree block's greatest height, the same as the text block's. */
const TREE_VIEW_PX = 320
/** Rows drawn above and below the ones in sight, so that a quick scroll shows no gap. */
const OVERSCAN = 20

/** A piece of text with the occurrences of the search marked; the current one stands out. */
function Marked({ text, query, current }: { text: string; query: string; current?: number }) {
  if (query === '') return <>{text}</>
  let seen = 0
  return (
    <>
      {splitMatches(text, query).map(([piece, match], position) => {
        if (!match) return piece
        const isCurrent = seen++ === current
        return (
          <mark
            key={position}
            class={isCurrent ? 'reply-match-current' : 'reply-match'}
            data-current={isCurrent || undefined}
          >
            {piece}
          </mark>
        )
      })}
    </>
  )
}

interface TreeProps {
  nodes: readonly TreeNode[]
  folded: ReadonlySet<number>
  onToggle(at: number): void
  query: string
  /** The node of the current match, -1 for none. */
  current: number
}

/**
 * The tree, drawing only the rows in sight (and a margin): a reply of tens of thousands of
 * members costs no more to scroll than a small one.
 */
function JsonTree({ nodes, folded, onToggle, query, current }: TreeProps) {
  const box = useRef<HTMLDivElement>(null)
  const [scrollTop, setScrollTop] = useState(0)
  const rows = useMemo(() => visibleRows(nodes, folded), [nodes, folded])

  // The current match is scrolled into sight when it changes.
  useLayoutEffect(() => {
    if (current < 0 || box.current === null) return
    const row = rows.indexOf(current)
    if (row < 0) return
    const top = row * TREE_ROW_PX
    const view = box.current
    if (top < view.scrollTop || top + TREE_ROW_PX > view.scrollTop + view.clientHeight) {
      view.scrollTop = Math.max(0, top - view.clientHeight / 2)
      setScrollTop(view.scrollTop)
    }
  }, [current, rows])

  const first = Math.max(0, Math.floor(scrollTop / TREE_ROW_PX) - OVERSCAN)
  const last = Math.min(rows.length, Math.ceil((scrollTop + TREE_VIEW_PX) / TREE_ROW_PX) + OVERSCAN)
  return (
    <div
      ref={box}
      tabIndex={0}
      role="region"
      aria-label="Reply as a tree"
      data-reply-tree
      class="selectable max-h-80 overflow-auto rounded-lg border border-grid bg-bg py-2 font-mono text-xs text-fg/90"
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      <div style={{ height: `${first * TREE_ROW_PX}px` }} />
      {rows.slice(first, last).map((at) => {
        const node = nodes[at]
        const container = node.kind !== 'value'
        const open = !folded.has(at)
        const name = node.key === null ? 'the reply' : node.path
        return (
          <div
            key={at}
            data-row={at}
            data-path={node.path}
            class={`group flex items-center gap-1 whitespace-pre pr-3 ${at === current ? 'bg-primary/10' : ''}`}
            style={{ height: `${TREE_ROW_PX}px`, paddingLeft: `${8 + node.depth * 16}px` }}
          >
            {container ? (
              <button
                type="button"
                class="w-4 shrink-0 text-muted hover:text-fg"
                aria-expanded={open}
                aria-label={`${open ? 'Fold' : 'Unfold'} ${name}`}
                onClick={() => onToggle(at)}
              >
                {open ? '▾' : '▸'}
              </button>
            ) : (
              <span class="w-4 shrink-0" />
            )}
            {node.key !== null && (
              <span class="text-primary">
                <Marked text={String(node.key)} query={query} />
                <span class="text-muted">:</span>
              </span>
            )}
            <span class={container ? 'text-muted' : ''}>
              {container ? (
                node.text
              ) : (
                <Marked text={node.text} query={query} current={at === current ? 0 : undefined} />
              )}
            </span>
            {/* Shown on hover and to the keyboard: the Tab order reaches them. */}
            <span class="ml-3 flex gap-1 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
              <CopyButton
                label="Copy value"
                title={`Copy the value of ${name}`}
                text={() => copyText(node)}
                class="px-1.5! py-0! text-[11px]!"
              />
              {node.key !== null && (
                <CopyButton
                  label="Copy path"
                  title={`Copy the path ${node.path}`}
                  text={node.path}
                  class="px-1.5! py-0! text-[11px]!"
                />
              )}
            </span>
          </div>
        )
      })}
      <div style={{ height: `${(rows.length - last) * TREE_ROW_PX}px` }} />
    </div>
  )
}

/**
 * A text reply's body with its tools: a search over it that marks and steps through matches,
 * and, for a JSON object or array, a tree that folds (the formatted text is a press away).
 */
export function ReplyBody({ text, json }: { text: string; json: { value: unknown } | undefined }) {
  const nodes = useMemo(
    () => (json !== undefined && typeof json.value === 'object' && json.value !== null ? buildTree(json.value) : null),
    [json],
  )
  const [mode, setMode] = useState<'tree' | 'text'>('tree')
  const showTree = nodes !== null && mode === 'tree'
  const [folded, setFolded] = useState<ReadonlySet<number>>(() => new Set())
  const [query, setQuery] = useState('')
  const [current, setCurrent] = useState(-1)
  const textBlock = useRef<HTMLPreElement>(null)

  const matches = useMemo(
    () => (showTree ? treeMatches(nodes, query) : textMatches(text, query)),
    [showTree, nodes, text, query],
  )
  // A new search, or the other view, starts at the first match.
  useEffect(() => setCurrent(matches.length > 0 ? 0 : -1), [matches])

  // A match inside folded members unfolds them when it becomes the current one.
  const currentNode = showTree && current >= 0 ? matches[current] : -1
  useEffect(() => {
    if (currentNode >= 0)
      setFolded((now) =>
        Array.from(now).some((at) => at < currentNode && nodes![at].end > currentNode)
          ? unfoldTo(nodes!, now, currentNode)
          : now,
      )
  }, [currentNode, nodes])

  useLayoutEffect(() => {
    if (showTree || current < 0) return
    textBlock.current?.querySelector('mark[data-current]')?.scrollIntoView?.({ block: 'nearest' })
  }, [showTree, current, query])

  const step = (by: 1 | -1) => setCurrent((at) => stepMatch(at, matches.length, by))
  const onSearchKey = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && !event.isComposing && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault()
      event.stopPropagation()
      step(event.shiftKey ? -1 : 1)
    } else if (event.key === 'Escape' && query !== '') {
      // The first Esc clears the search; the next one does what Esc does in the row.
      event.preventDefault()
      event.stopPropagation()
      setQuery('')
    }
  }
  const toggle = (at: number) =>
    setFolded((now) => {
      const next = new Set(now)
      if (!next.delete(at)) next.add(at)
      return next
    })

  const many = matches.length >= MATCH_LIMIT ? '+' : ''
  const count = query === '' ? '' : matches.length === 0 ? 'No matches' : `${current + 1} of ${matches.length}${many}`
  return (
    <div class="flex flex-col gap-1">
      <div class="flex flex-wrap items-center gap-2 text-xs">
        <input
          type="search"
          class="field w-56! px-2! py-1! text-xs!"
          placeholder="Search the reply"
          aria-label="Search the reply"
          title="Enter: next match · Shift+Enter: previous · Esc: clear"
          spellcheck={false}
          autocomplete="off"
          value={query}
          onInput={(event) => setQuery(event.currentTarget.value)}
          onKeyDown={onSearchKey}
        />
        <button
          type="button"
          class="btn-ghost px-2! py-1! text-xs"
          aria-label="Previous match"
          title="Previous match (Shift+Enter)"
          disabled={matches.length === 0}
          onClick={() => step(-1)}
        >
          ↑
        </button>
        <button
          type="button"
          class="btn-ghost px-2! py-1! text-xs"
          aria-label="Next match"
          title="Next match (Enter)"
          disabled={matches.length === 0}
          onClick={() => step(1)}
        >
          ↓
        </button>
        <span class="min-w-16 font-mono text-muted" aria-live="polite" data-match-count>
          {count}
        </span>
        {nodes !== null && (
          <span class="ml-auto flex gap-1">
            {mode === 'tree' && (
              <>
                <button type="button" class="btn-ghost px-2! py-1! text-xs" onClick={() => setFolded(foldAll(nodes))}>
                  Fold all
                </button>
                <button type="button" class="btn-ghost px-2! py-1! text-xs" onClick={() => setFolded(new Set())}>
                  Unfold all
                </button>
              </>
            )}
            {(['tree', 'text'] as const).map((name) => (
              <button
                key={name}
                type="button"
                aria-pressed={mode === name}
                class={`badge ${mode === name ? 'badge-chosen' : 'badge-plain hover:text-fg'}`}
                onClick={() => setMode(name)}
              >
                {name === 'tree' ? 'Tree' : 'Text'}
              </button>
            ))}
          </span>
        )}
      </div>
      {showTree ? (
        <JsonTree nodes={nodes} folded={folded} onToggle={toggle} query={query} current={currentNode} />
      ) : (
        // Focusable, so that the keyboard can scroll a long reply.
        <pre
          ref={textBlock}
          tabIndex={0}
          role="region"
          aria-label="Reply body"
          class="selectable max-h-80 overflow-auto rounded-lg border border-grid bg-bg p-3 font-mono text-xs text-fg/90"
        >
          <Marked text={text} query={query} current={current} />
        </pre>
      )}
    </div>
  )
}
