// The seven icons the page draws: outlined, 2-unit strokes on a 24-unit canvas, in the current
// text colour, at 16 px. Views import them from here so size and stroke stay the same everywhere.
import type { LucideIcon, LucideProps } from 'lucide-preact'
import {
  Activity as ActivityGlyph,
  CircleCheck as CircleCheckGlyph,
  CircleX as CircleXGlyph,
  RefreshCw as RefreshCwGlyph,
  Sparkles as SparklesGlyph,
  TriangleAlert as TriangleAlertGlyph,
  Zap as ZapGlyph,
} from 'lucide-preact'

export const ICON_SIZE = 16

function sized(Glyph: LucideIcon, name: string): LucideIcon {
  const Icon = (props: LucideProps) => <Glyph size={ICON_SIZE} strokeWidth={2} {...props} />
  Icon.displayName = name
  return Icon
}

/** Pulse line. */
export const Activity = sized(ActivityGlyph, 'Activity')
/** Check in a circle. */
export const CircleCheck = sized(CircleCheckGlyph, 'CircleCheck')
/** Cross in a circle. */
export const CircleX = sized(CircleXGlyph, 'CircleX')
/** Two circular arrows. */
export const RefreshCw = sized(RefreshCwGlyph, 'RefreshCw')
/** Sparkles. */
export const Sparkles = sized(SparklesGlyph, 'Sparkles')
/** Warning triangle. */
export const TriangleAlert = sized(TriangleAlertGlyph, 'TriangleAlert')
/** Lightning bolt. */
export const Zap = sized(ZapGlyph, 'Zap')
