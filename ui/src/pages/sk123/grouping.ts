import type { SkGroupRow } from '../../api/types';

/** Level-1 key of rows without a level-1 value. */
export const NAN_KEY = 'nan';

export function levelKey(l1: string | null): string {
  return l1 ?? NAN_KEY;
}

/** Ordinal order: UTF-16 code units one by one, no locale collation. */
export function compareOrdinal(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export type QuarterMap = ReadonlyMap<number, number>;

export interface SkGrouping {
  cur: SkGroupRow[];
  quarters: number[];
  tree: Map<string, Map<string, Map<number, number>>>;
  l1Order: string[];
  l1Totals: Map<string, Map<number, number>>;
  grand: Map<number, number>;
}

/** Options of the level-1 filter: every level-1 key of the rows, before any filtering. */
export function l1Options(rows: readonly SkGroupRow[]): string[] {
  const keys = new Set<string>();
  for (const r of rows) keys.add(levelKey(r.l1));
  return [...keys].sort(compareOrdinal);
}

/** A selection of none or an empty list means every option. */
export function effectiveSelection(selection: readonly string[] | null, options: readonly string[]): readonly string[] {
  return selection === null || selection.length === 0 ? options : selection;
}

export function cell(map: QuarterMap | undefined, quarter: number): number {
  return map?.get(quarter) ?? 0;
}

export function rowTotal(map: QuarterMap | undefined, quarters: readonly number[]): number {
  let s = 0;
  for (const q of quarters) s += cell(map, q);
  return s;
}

function add(map: Map<number, number>, quarter: number, v: number) {
  map.set(quarter, (map.get(quarter) ?? 0) + v);
}

export function groupRows(rows: readonly SkGroupRow[], selected: readonly string[], hideZero: boolean): SkGrouping {
  const wanted = new Set(selected);
  let cur = rows.filter((r) => wanted.has(levelKey(r.l1)));

  if (hideZero) {
    const totals = new Map<string, number>();
    for (const r of cur) {
      if (r.l1 !== null) totals.set(r.l1, (totals.get(r.l1) ?? 0) + (r.sum ?? 0));
    }
    cur = cur.filter((r) => r.l1 !== null && (totals.get(r.l1) ?? 0) > 0);
  }

  const quarters = [...new Set(cur.map((r) => r.quarter))].sort((a, b) => a - b);

  const tree = new Map<string, Map<string, Map<number, number>>>();
  for (const r of cur) {
    const k1 = levelKey(r.l1);
    const k2 = r.l2 ?? '';
    let group = tree.get(k1);
    if (!group) tree.set(k1, (group = new Map()));
    let leaf = group.get(k2);
    if (!leaf) group.set(k2, (leaf = new Map()));
    add(leaf, r.quarter, r.sum ?? 0);
  }

  const l1Order = [...tree.keys()]
    .filter((k) => k !== NAN_KEY)
    .sort(compareOrdinal);
  if (tree.has(NAN_KEY)) l1Order.push(NAN_KEY);

  const l1Totals = new Map<string, Map<number, number>>();
  const grand = new Map<number, number>();
  for (const [k1, group] of tree) {
    const totals = new Map<number, number>();
    for (const leaf of group.values()) for (const [q, v] of leaf) add(totals, q, v);
    l1Totals.set(k1, totals);
    for (const [q, v] of totals) add(grand, q, v);
  }

  return { cur, quarters, tree, l1Order, l1Totals, grand };
}

/** Level-2 keys of a group in display order (the empty key of missing values first). */
export function l2Order(group: ReadonlyMap<string, unknown> | undefined): string[] {
  return group ? [...group.keys()].sort(compareOrdinal) : [];
}
