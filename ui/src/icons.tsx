// The seven icons the page draws: outlined, 2-unit strokes on a 24-unit canvas, round caps and
// joins, in the current text colour, at 16 px. Views import them from here so size and stroke stay
// the same everywhere. The shapes are written out here rather than taken from an icon library's
// runtime, which would cost more script than all seven shapes together.
import type { JSX } from 'preact'

export const ICON_SIZE = 16

type Shape = readonly (readonly ['path', string] | readonly ['circle', number, number, number])[]

export interface IconProps {
  class?: string
}

export type Icon = ((props: IconProps) => JSX.Element) & { displayName: string }

function icon(name: string, shape: Shape): Icon {
  const Drawn = ({ class: extra }: IconProps) => (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={ICON_SIZE}
      height={ICON_SIZE}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={2}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      class={extra}
    >
      {shape.map((part) =>
        part[0] === 'path' ? <path d={part[1]} /> : <circle cx={part[1]} cy={part[2]} r={part[3]} />,
      )}
    </svg>
  )
  Drawn.displayName = name
  return Drawn
}

/** Pulse line. */
export const Activity = /* @__PURE__ */ icon('Activity', [
  [
    'path',
    'M22 12h-2.48a2 2 0 0 0-1.93 1.46l-2.35 8.36a.25.25 0 0 1-.48 0L9.24 2.18a.25.25 0 0 0-.48 0l-2.35 8.36A2 2 0 0 1 4.49 12H2',
  ],
])
/** Check in a circle. */
export const CircleCheck = /* @__PURE__ */ icon('CircleCheck', [
  ['circle', 12, 12, 10],
  ['path', 'm16 9-5.5 5.5L8 12'],
])
/** Cross in a circle. */
export const CircleX = /* @__PURE__ */ icon('CircleX', [
  ['circle', 12, 12, 10],
  ['path', 'm15 9-6 6'],
  ['path', 'm9 9 6 6'],
])
/** Two circular arrows. */
export const RefreshCw = /* @__PURE__ */ icon('RefreshCw', [
  ['path', 'M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8'],
  ['path', 'M21 3v5h-5'],
  ['path', 'M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16'],
  ['path', 'M8 16H3v5'],
])
/** Sparkles. */
export const Sparkles = /* @__PURE__ */ icon('Sparkles', [
  [
    'path',
    'M11.017 2.814a1 1 0 0 1 1.966 0l1.051 5.558a2 2 0 0 0 1.594 1.594l5.558 1.051a1 1 0 0 1 0 1.966l-5.558 1.051a2 2 0 0 0-1.594 1.594l-1.051 5.558a1 1 0 0 1-1.966 0l-1.051-5.558a2 2 0 0 0-1.594-1.594l-5.558-1.051a1 1 0 0 1 0-1.966l5.558-1.051a2 2 0 0 0 1.594-1.594z',
  ],
  ['path', 'M20 2v4'],
  ['path', 'M22 4h-4'],
  ['circle', 4, 20, 2],
])
/** Warning triangle. */
export const TriangleAlert = /* @__PURE__ */ icon('TriangleAlert', [
  ['path', 'm21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3'],
  ['path', 'M12 9v4'],
  ['path', 'M12 17h.01'],
])
/** Lightning bolt. */
export const Zap = /* @__PURE__ */ icon('Zap', [
  [
    'path',
    'M15.914 4a1.5 1.5 0 00-2.474-1.561l-9 9A1.5 1.5 0 005.5 14h4.002a.5.5 0 01.471.666L8.086 20a1.5 1.5 0 002.475 1.56l9-9A1.5 1.5 0 0018.5 10h-3.997a.5.5 0 01-.472-.667z',
  ],
])
