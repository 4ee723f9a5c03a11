import { describe, expect, it } from 'vitest'
import {
  buildTree,
  copyText,
  foldAll,
  splitMatches,
  stepMatch,
  textMatches,
  treeMatches,
  unfoldTo,
  visibleRows,
} from './json-tree'

const reply = {
  data: { items: [{ name: 'a' }, { name: 'b' }, { name: 'c', 'x-y': 1, '': null, 'quo"te': true, $ok_1: 2 }] },
  meta: [],
}

describe('the reply tree', () => {
  it('gives each member its path, quoting names that are not identifiers', () => {
    const paths = buildTree(reply).map((node) => node.path)
    expect(paths).toEqual([
      '',
      'data',
      'data.items',
      'data.items[0]',
      'data.items[0].name',
      'data.items[1]',
      'data.items[1].name',
      'data.items[2]',
      'data.items[2].name',
      'data.items[2]["x-y"]',
      'data.items[2][""]',
      'data.items[2]["quo\\"te"]',
      'data.items[2].$ok_1',
      'meta',
    ])
    // A root array starts with a bracket.
    expect(buildTree([[1]]).map((node) => node.path)).toEqual(['', '[0]', '[0][0]'])
  })

  it('copies a string as it is and anything else as indented JSON', () => {
    const nodes = buildTree(reply)
    expect(copyText(nodes[4])).toBe('a')
    expect(copyText(nodes[3])).toBe('{\n  "name": "a"\n}')
    expect(copyText(nodes[10])).toBe('null')
  })

  it('hides what a folded member holds; "Fold all" keeps the root open and skips empty members', () => {
    const nodes = buildTree(reply)
    expect(visibleRows(nodes, new Set([2]))).toEqual([0, 1, 2, 13])
    expect(visibleRows(nodes, new Set([1, 2]))).toEqual([0, 1, 13])
    const folded = foldAll(nodes)
    expect([...folded]).toEqual([1, 2, 3, 5, 7])
    expect(visibleRows(nodes, folded)).toEqual([0, 1, 13])
    // Reaching a member unfolds every container around it and nothing else.
    expect([...unfoldTo(nodes, folded, 8)].sort()).toEqual([3, 5])
  })

  it('finds names and values in any case, and steps round the ends', () => {
    const nodes = buildTree(reply)
    expect(treeMatches(nodes, 'NAME').map((at) => nodes[at].path)).toEqual([
      'data.items[0].name',
      'data.items[1].name',
      'data.items[2].name',
    ])
    // A value matches in its JSON form; a container's summary is not searched.
    expect(treeMatches(nodes, '"c"').map((at) => nodes[at].path)).toEqual(['data.items[2].name'])
    expect(treeMatches(nodes, '[')).toEqual([])
    expect(treeMatches(nodes, '')).toEqual([])
    expect([
      stepMatch(-1, 3, 1),
      stepMatch(2, 3, 1),
      stepMatch(0, 3, -1),
      stepMatch(-1, 3, -1),
      stepMatch(0, 0, 1),
    ]).toEqual([0, 0, 2, 2, -1])
  })

  it('marks every occurrence in a text, without overlaps', () => {
    expect(textMatches('aaaa', 'aa')).toEqual([0, 2])
    expect(splitMatches('One one ONE', 'one')).toEqual([
      ['One', true],
      [' ', false],
      ['one', true],
      [' ', false],
      ['ONE', true],
    ])
    expect(splitMatches('abc', 'x')).toEqual([['abc', false]])
    expect(splitMatches('', 'x')).toEqual([['', false]])
  })
})
