// A data table that keeps every row and column in its scroll box but puts into the document only
// the cells in view. Column widths are measured once per data from the texts that may be the
// widest of each column, so they neither depend on the rows in view nor change while scrolling.
import { observeElementRect, useVirtualizer, type Rect, type Virtualizer } from '@tanstack/react-virtual';
import { cloneElement, isValidElement, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactElement, type ReactNode } from 'react';

export interface VirtualColumn {
  head: ReactNode;
  num?: boolean;
}

/** Texts that may be the widest of one column: the heading, body cells, and body cells in bold. */
export interface ColumnTexts {
  head: string;
  plain: readonly string[];
  bold?: readonly string[];
}

export interface VirtualTableProps {
  columns: readonly VirtualColumn[];
  rowCount: number;
  /** The body cell of a row and column: one td element. */
  cell: (row: number, col: number) => ReactNode;
  rowProps?: (row: number) => Omit<HTMLAttributes<HTMLTableRowElement>, 'children'>;
  /** One entry per column; pass a value that changes only with the data (useMemo). */
  texts: readonly ColumnTexts[];
}

interface Metrics {
  widths: number[];
  rowHeight: number;
  headHeight: number;
}

// A box that has not been laid out (a detached or hidden one) is treated as a screenful,
// so its first rows and columns are drawn rather than none.
const UNLAID_RECT: Rect = { width: 1200, height: 560 };
const FALLBACK_ROW = 23;
const FALLBACK_CHAR = 7;
const FALLBACK_PADDING = 20;

function observeRect(instance: Virtualizer<HTMLDivElement, Element>, cb: (rect: Rect) => void) {
  return observeElementRect(instance, (rect) => cb(rect.width === 0 && rect.height === 0 ? UNLAID_RECT : rect));
}

function estimate(texts: readonly ColumnTexts[]): Metrics {
  const widths = texts.map((t) => {
    let n = t.head.length;
    for (const s of t.plain) n = Math.max(n, s.length);
    for (const s of t.bold ?? []) n = Math.max(n, s.length);
    return n * FALLBACK_CHAR + FALLBACK_PADDING;
  });
  return { widths, rowHeight: FALLBACK_ROW, headHeight: FALLBACK_ROW };
}

/**
 * Measures the candidate texts in a hidden table of the same classes beside `host`, so fonts,
 * weights and number forms are the real ones. One layout pass for all of them.
 */
function measure(host: HTMLElement, columns: readonly VirtualColumn[], texts: readonly ColumnTexts[]): Metrics | null {
  const table = document.createElement('table');
  table.className = 'data-table';
  table.style.cssText = 'position:absolute;visibility:hidden;left:0;top:0;width:auto;table-layout:auto';
  const head = table.createTHead().insertRow();
  head.appendChild(document.createElement('th')).textContent = '0';
  const body = table.createTBody();
  const row1 = body.insertRow();
  row1.insertCell().textContent = '0';
  const row2 = body.insertRow();
  row2.insertCell().textContent = '0';
  const boxes = body.insertRow();
  const box = new Map<string, HTMLElement>();
  const boxFor = (tag: 'td' | 'th', num: boolean) => {
    const k = tag + (num ? '.num' : '');
    let b = box.get(k);
    if (!b) {
      b = boxes.appendChild(document.createElement(tag));
      if (num) b.className = 'num';
      box.set(k, b);
    }
    return b;
  };
  const spans: { col: number; span: HTMLElement }[] = [];
  const add = (col: number, into: HTMLElement, text: string) => {
    const span = into.appendChild(document.createElement('span'));
    span.style.display = 'inline-block';
    span.textContent = text;
    into.appendChild(document.createElement('br'));
    spans.push({ col, span });
  };
  texts.forEach((t, c) => {
    const num = columns[c]?.num === true;
    add(c, boxFor('th', num), t.head);
    for (const s of t.plain) add(c, boxFor('td', num), s);
    for (const s of t.bold ?? []) add(c, boxFor('th', num), s);
  });
  host.appendChild(table);
  try {
    const headTop = head.getBoundingClientRect().top;
    const top1 = row1.getBoundingClientRect().top;
    const top2 = row2.getBoundingClientRect().top;
    if (top2 - top1 <= 0) return null; // no layout (a document that is not rendered)
    const cellStyle = getComputedStyle(row1.cells[0]);
    const padding = (parseFloat(cellStyle.paddingLeft) || 0) + (parseFloat(cellStyle.paddingRight) || 0);
    const content = texts.map(() => 0);
    for (const { col, span } of spans) content[col] = Math.max(content[col], span.getBoundingClientRect().width);
    // One pixel for the collapsed border and one for rounding of text widths.
    const widths = content.map((w) => Math.ceil(w + padding) + 2);
    return { widths, rowHeight: top2 - top1, headHeight: top1 - headTop };
  } finally {
    table.remove();
  }
}

/** `rowProps` for a table whose last row is its totals row, drawn in bold. */
export function boldLastRow(rowCount: number): (row: number) => HTMLAttributes<HTMLTableRowElement> {
  return (row) => (row === rowCount - 1 ? { style: { fontWeight: 600 } } : {});
}

export function VirtualTable({ columns, rowCount, cell, rowProps, texts }: VirtualTableProps) {
  const wrapRef = useRef<HTMLDivElement>(null);
  const [metrics, setMetrics] = useState<{ texts: readonly ColumnTexts[]; m: Metrics }>(() => ({ texts, m: estimate(texts) }));
  const m = metrics.texts === texts ? metrics.m : estimate(texts);

  useLayoutEffect(() => {
    const host = wrapRef.current?.parentElement;
    const measured = host ? measure(host, columns, texts) : null;
    if (measured) setMetrics({ texts, m: measured });
    else if (metrics.texts !== texts) setMetrics({ texts, m });
    // Columns only change together with their texts.
  }, [texts]);

  const rows = useVirtualizer({
    count: rowCount,
    getScrollElement: () => wrapRef.current,
    estimateSize: () => m.rowHeight,
    paddingStart: m.headHeight,
    overscan: 10,
    initialRect: UNLAID_RECT,
    observeElementRect: observeRect,
  });
  const cols = useVirtualizer({
    horizontal: true,
    count: columns.length,
    getScrollElement: () => wrapRef.current,
    estimateSize: (i) => m.widths[i] ?? FALLBACK_PADDING,
    overscan: 3,
    initialRect: UNLAID_RECT,
    observeElementRect: observeRect,
  });

  // Sizes are estimates to the virtualizers: new ones must replace the cached positions.
  const sized = useRef(m);
  useLayoutEffect(() => {
    if (sized.current === m) return;
    sized.current = m;
    rows.measure();
    cols.measure();
  }, [m, rows, cols]);

  const vRows = rows.getVirtualItems();
  const vCols = cols.getVirtualItems();
  const top = vRows.length > 0 ? vRows[0].start - m.headHeight : 0;
  const left = vCols.length > 0 ? vCols[0].start : 0;
  const width = vCols.reduce((s, c) => s + c.size, 0);

  return (
    <div className="table-wrap" ref={wrapRef}>
      <div className="vt-sizer" style={{ height: rows.getTotalSize() }}>
        <div className="vt-extent" style={{ width: cols.getTotalSize() }} />
        {/* Row and column numbers say where the drawn cells stand in the whole table. */}
        <table
          className="data-table vt-table"
          style={{ top, left, width }}
          aria-rowcount={rowCount + 1}
          aria-colcount={columns.length}
        >
          <colgroup>
            {vCols.map((c) => (
              <col key={c.key} style={{ width: c.size }} />
            ))}
          </colgroup>
          <thead>
            <tr aria-rowindex={1}>
              {vCols.map((c) => (
                <th key={c.key} className={columns[c.index].num ? 'num' : undefined} aria-colindex={c.index + 1}>
                  {columns[c.index].head}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {vRows.map((r) => (
              <tr key={r.key} {...rowProps?.(r.index)} aria-rowindex={r.index + 2}>
                {vCols.map((c) => {
                  const td = cell(r.index, c.index);
                  return isValidElement(td) ? cloneElement(td as ReactElement<{ 'aria-colindex'?: number }>, { key: c.key, 'aria-colindex': c.index + 1 }) : td;
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

// Candidate texts of a column's width, cheap even for a few hundred thousand rows.

/** The longest distinct texts (by length, down to four fifths of the longest), at most `limit`. */
export function longestTexts(values: Iterable<string>, limit = 64): string[] {
  const all = Array.isArray(values) ? (values as string[]) : [...values];
  let max = 0;
  for (const s of all) if (s.length > max) max = s.length;
  const floor = Math.floor(max * 0.8);
  const byLength = new Map<number, Set<string>>();
  for (const s of all) {
    if (s.length < floor) continue;
    let b = byLength.get(s.length);
    if (!b) byLength.set(s.length, (b = new Set()));
    if (b.size < limit) b.add(s);
  }
  const out: string[] = [];
  for (let len = max; len >= floor && out.length < limit; len--) {
    for (const s of byLength.get(len) ?? []) {
      if (out.length >= limit) break;
      out.push(s);
    }
  }
  return out;
}

/**
 * Indices of the entries with the largest and the smallest amount, and of the first entry
 * without a finite amount: a text that grows with the magnitude (whole or fixed-decimal numbers)
 * is widest at one of them.
 */
export function extremeIndices(count: number, amount: (i: number) => number | null | undefined): number[] {
  let lo = -1;
  let hi = -1;
  let none = -1;
  let loV = Infinity;
  let hiV = -Infinity;
  for (let i = 0; i < count; i++) {
    const v = amount(i);
    if (v === null || v === undefined || !Number.isFinite(v)) {
      if (none < 0) none = i;
      continue;
    }
    if (v < loV) (loV = v), (lo = i);
    if (v > hiV) (hiV = v), (hi = i);
  }
  return [...new Set([hi, lo, none])].filter((i) => i >= 0);
}

/** The texts of `extremeIndices`. */
export function extremeTexts(count: number, amount: (i: number) => number | null | undefined, format: (n: number | null) => string): string[] {
  return extremeIndices(count, amount).map((i) => {
    const v = amount(i);
    return format(v === undefined ? null : v);
  });
}

/**
 * `extremeTexts` of every column of a matrix at once, `width` columns wide, in one pass over
 * the rows in their order (far quicker than one pass per column for long rows of dates).
 */
export function columnExtremeTexts(
  rows: readonly (readonly (number | null | undefined)[])[],
  width: number,
  format: (n: number | null) => string,
): string[][] {
  const lo = new Float64Array(width).fill(Infinity);
  const hi = new Float64Array(width).fill(-Infinity);
  const sawNull = new Uint8Array(width);
  for (const row of rows) {
    for (let j = 0; j < width; j++) {
      const v = row[j];
      if (v === null || v === undefined || !Number.isFinite(v)) sawNull[j] = 1;
      else {
        if (v < lo[j]) lo[j] = v;
        if (v > hi[j]) hi[j] = v;
      }
    }
  }
  return Array.from({ length: width }, (_, j) => {
    const out: string[] = [];
    if (hi[j] !== -Infinity) out.push(format(hi[j]));
    if (lo[j] !== Infinity && lo[j] !== hi[j]) out.push(format(lo[j]));
    if (sawNull[j]) out.push(format(null));
    return out;
  });
}
