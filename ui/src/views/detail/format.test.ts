// Indenting a reply costs depth × size: past the limits the reply is shown as received, and the
// check itself is one pass, so even a huge or deeply nested reply is handled at once.
import { describe, expect, it } from 'vitest'
import { formatReplyText, INDENT_MAX_CHARS, INDENT_MAX_DEPTH, byteSize, duration } from './format'

const nested = (depth: number) => '['.repeat(depth) + ']'.repeat(depth)

describe('formatReplyText', () => {
  it.each([
    [
      'JSON, indented by two',
      '{"a":[1,{"b":"x,[y]:{z}"}]}',
      '{\n  "a": [\n    1,\n    {\n      "b": "x,[y]:{z}"\n    }\n  ]\n}',
    ],
    ['not JSON, as it is', '<html>{[', '<html>{['],
    ['empty, as it is', '', ''],
    [
      `nested ${INDENT_MAX_DEPTH} deep, indented`,
      nested(INDENT_MAX_DEPTH),
      JSON.stringify(JSON.parse(nested(INDENT_MAX_DEPTH)), null, 2),
    ],
    [`nested ${INDENT_MAX_DEPTH + 1} deep, as it is`, nested(INDENT_MAX_DEPTH + 1), nested(INDENT_MAX_DEPTH + 1)],
    ['40 KB nested, as it is', nested(20_000), nested(20_000)],
    [
      'brackets inside strings do not count',
      `["${'['.repeat(500)}\\"${'{'.repeat(500)}"]`,
      `[\n  "${'['.repeat(500)}\\"${'{'.repeat(500)}"\n]`,
    ],
  ])('%s', (_name, text, shown) => {
    expect(formatReplyText(text)).toBe(shown)
  })

  it('shows a reply whose indented form would pass the size limit as it is', () => {
    // 10 000 numbers 30 levels deep: some 630 KB once indented; flat, some 40 KB.
    const wide = `${'['.repeat(29)}[${Array(10_000).fill(1).join(',')}]${']'.repeat(29)}`
    expect(formatReplyText(wide)).toBe(wide)
    const flat = `[${Array(10_000).fill(1).join(',')}]`
    expect(formatReplyText(flat).length).toBeLessThanOrEqual(INDENT_MAX_CHARS)
    expect(formatReplyText(flat)).toBe(JSON.stringify(JSON.parse(flat), null, 2))
  })
})

describe('duration and byteSize', () => {
  it.each([
    [0.4, '0 ms'],
    [12.5, '13 ms'],
    [999.4, '999 ms'],
    [999.5, '1.00 s'],
    [61_234, '61.23 s'],
  ])('%s ms reads "%s"', (ms, text) => expect(duration(ms)).toBe(text))

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_048_524, '1023.9 KB'],
    [1_048_525, '1.0 MB'],
    [5 * 1024 * 1024, '5.0 MB'],
  ])('%s bytes read "%s"', (bytes, text) => expect(byteSize(bytes)).toBe(text))
})
