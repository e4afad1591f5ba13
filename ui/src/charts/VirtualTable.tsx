// A data table that keeps every row and column in its scroll box but puts into the document only
// the cells in view. Column widths are measured once per data from the texts that may be the
// widest of each column, so they neither depend on the rows in view nor change while scrolling.
import { observeElementRect, useVirtualizer, type Rect, type Virtualizer } from '@tanstack/react-virtual';
import { cloneElement, isValidElement, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactElement, type ReactNode } from 'react';

export interface VirtualColumn {
  head: ReactNode;
  num?: boolean;
}

/**
 * Texts of one column: the heading, body cells, and body cells in bold. The lists may hold every
 * distinct text of the column: the table measures what can be widest in drawn width, not in
 * characters, so a short text of wide letters is never missed.
 */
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
  /** What the table reaches below its last row: half the collapsed bottom border. */
  tail: number;
}

// A box that has not been laid out (a detached or hidden one) is treated as a screenful,
// so its first rows and columns are drawn rather than none.
const UNLAID_RECT: Rect = { width: 1200, height: 560 };
const FALLBACK_ROW = 24;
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
  return { widths, rowHeight: FALLBACK_ROW, headHeight: FALLBACK_ROW, tail: 1 };
}

// A column's texts of one cell kind are measured exactly in the document when they are few;
// otherwise the ones with the largest sums of character widths are.
const EXACT_ALL = 24;
const EXACT_TOP = 8;

type CellKind = 'td' | 'td.num' | 'th' | 'th.num';

/** Character widths of one font, taken with a canvas and kept for the page's life. */
class CharWidths {
  private readonly low = new Float32Array(0x500).fill(-1); // Latin and Cyrillic by code unit
  private readonly other = new Map<string, number>();
  constructor(private readonly ctx: CanvasRenderingContext2D, private readonly font: string) {}

  private width(ch: string): number {
    this.ctx.font = this.font;
    return this.ctx.measureText(ch).width;
  }

  /** The sum of the widths of the characters of `s` (a surrogate pair as one). */
  sum(s: string): number {
    let w = 0;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c < 0x500) {
        let x = this.low[c];
        if (x < 0) x = this.low[c] = this.width(s[i]);
        w += x;
        continue;
      }
      const ch = c >= 0xd800 && c < 0xdc00 && i + 1 < s.length ? s.slice(i, ++i + 1) : s[i];
      let x = this.other.get(ch);
      if (x === undefined) this.other.set(ch, (x = this.width(ch)));
      w += x;
    }
    return w;
  }
}

const charWidths = new Map<string, CharWidths>();
let canvasContext: CanvasRenderingContext2D | null | undefined;

function charWidthsOf(box: HTMLElement): CharWidths | null {
  if (canvasContext === undefined) canvasContext = document.createElement('canvas').getContext('2d');
  if (!canvasContext) return null;
  const st = getComputedStyle(box);
  const font = `${st.fontStyle} ${st.fontWeight} ${st.fontSize} ${st.fontFamily}`;
  let cw = charWidths.get(font);
  if (!cw) charWidths.set(font, (cw = new CharWidths(canvasContext, font)));
  return cw;
}

/** The `limit` distinct texts of `list` with the largest `width`, widest first, and the largest width. */
function widest(list: readonly string[], limit: number, width: (s: string) => number): { texts: string[]; max: number } {
  const top: { s: string; w: number }[] = [];
  for (const s of list) {
    const w = width(s);
    if (top.length === limit && w <= top[limit - 1].w) continue;
    if (top.some((t) => t.s === s)) continue;
    let i = top.length;
    while (i > 0 && top[i - 1].w < w) i--;
    top.splice(i, 0, { s, w });
    if (top.length > limit) top.pop();
  }
  return { texts: top.map((t) => t.s), max: top.length > 0 ? top[0].w : 0 };
}

/**
 * Measures the column texts in a hidden table of the same classes beside `host`, so fonts,
 * fallback fonts, weights and number forms are the real ones, in one layout pass whatever the
 * number of texts: all of a column's texts of one cell kind when they are few, else those with
 * the largest sums of their characters' widths, which differ from the drawn widths by kerning only.
 */
function measure(host: HTMLElement, columns: readonly VirtualColumn[], texts: readonly ColumnTexts[]): Metrics | null {
  const table = document.createElement('table');
  table.className = 'data-table vt-table';
  table.style.cssText = 'position:absolute;visibility:hidden;left:0;top:0;width:auto;table-layout:auto';
  const head = table.createTHead().insertRow();
  head.appendChild(document.createElement('th')).textContent = '0';
  const body = table.createTBody();
  const row1 = body.insertRow();
  // The pitch must not depend on the font that draws a glyph: the rouble sign often comes from a fallback.
  row1.insertCell().textContent = '0 ₽';
  const row2 = body.insertRow();
  row2.insertCell().textContent = '0';
  const boxes = body.insertRow();
  const box = new Map<CellKind, HTMLElement>();
  const boxFor = (kind: CellKind) => {
    let b = box.get(kind);
    if (!b) {
      b = boxes.appendChild(document.createElement(kind.startsWith('th') ? 'th' : 'td'));
      if (kind.endsWith('.num')) b.className = 'num';
      box.set(kind, b);
    }
    return b;
  };
  // Column texts by cell kind.
  const groups: { col: number; kind: CellKind; list: readonly string[] }[] = [];
  texts.forEach((t, c) => {
    const num = columns[c]?.num === true;
    const th: CellKind = num ? 'th.num' : 'th';
    groups.push({ col: c, kind: th, list: t.bold && t.bold.length > 0 ? [t.head, ...t.bold] : [t.head] });
    if (t.plain.length > 0) groups.push({ col: c, kind: num ? 'td.num' : 'td', list: t.plain });
  });
  host.appendChild(table);
  try {
    if (row2.getBoundingClientRect().top - row1.getBoundingClientRect().top <= 0) return null; // a document that is not rendered
    const content = texts.map(() => 0);
    const spans: { col: number; span: HTMLElement }[] = [];
    for (const g of groups) {
      const into = boxFor(g.kind);
      let list = g.list;
      if (list.length > EXACT_ALL) {
        const cw = charWidthsOf(into);
        if (cw) {
          const top = widest(list, EXACT_TOP, (s) => cw.sum(s));
          list = top.texts;
          // The larger of the sum and the drawn width is kept.
          content[g.col] = Math.max(content[g.col], top.max);
        } else list = widest(list, EXACT_TOP, (s) => s.length).texts;
      }
      for (const s of list) {
        const span = into.appendChild(document.createElement('span'));
        span.style.display = 'inline-block';
        span.textContent = s;
        into.appendChild(document.createElement('br'));
        spans.push({ col: g.col, span });
      }
    }
    const headTop = head.getBoundingClientRect().top;
    const top1 = row1.getBoundingClientRect().top;
    const top2 = row2.getBoundingClientRect().top;
    const cellStyle = getComputedStyle(row1.cells[0]);
    const padding = (parseFloat(cellStyle.paddingLeft) || 0) + (parseFloat(cellStyle.paddingRight) || 0);
    for (const { col, span } of spans) content[col] = Math.max(content[col], span.getBoundingClientRect().width);
    // One pixel for the collapsed border and one for rounding of text widths.
    const widths = content.map((w) => Math.ceil(w + padding) + 2);
    const tail = Math.max(0, table.getBoundingClientRect().bottom - boxes.getBoundingClientRect().bottom);
    return { widths, rowHeight: top2 - top1, headHeight: top1 - headTop, tail };
  } finally {
    table.remove();
  }
}

/** `rowProps` for a table whose last row is its totals row, drawn in bold. */
export function boldLastRow(rowCount: number): (row: number) => HTMLAttributes<HTMLTableRowElement> {
  return (row) => (row === rowCount - 1 ? { style: { fontWeight: 600 } } : {});
}

// Sizes measured for each texts object: a table shown again with the same texts is not measured again.
const measuredSizes = new WeakMap<readonly ColumnTexts[], Metrics>();
const textsByData = new WeakMap<object, Map<unknown, readonly ColumnTexts[]>>();

/**
 * The texts of one table of `data` (an answer), made once per answer and `kind`: a table shown
 * again for the same answer finds its texts, and with them its measured sizes, ready.
 */
export function textsFor(data: object, kind: unknown, make: () => readonly ColumnTexts[]): readonly ColumnTexts[] {
  let byKind = textsByData.get(data);
  if (!byKind) textsByData.set(data, (byKind = new Map()));
  let texts = byKind.get(kind);
  if (!texts) byKind.set(kind, (texts = make()));
  return texts;
}

const estimates = new WeakMap<readonly ColumnTexts[], Metrics>();

/** The measured sizes of `texts`, or until they are measured, an estimate made once. */
function sizesOf(texts: readonly ColumnTexts[]): Metrics {
  let m = measuredSizes.get(texts) ?? estimates.get(texts);
  if (!m) estimates.set(texts, (m = estimate(texts)));
  return m;
}

export function VirtualTable({ columns, rowCount, cell, rowProps, texts }: VirtualTableProps) {
  const wrapRef = useRef<HTMLDivElement>(null);
  const [metrics, setMetrics] = useState<{ texts: readonly ColumnTexts[]; m: Metrics }>(() => ({ texts, m: sizesOf(texts) }));
  const m = metrics.texts === texts ? metrics.m : sizesOf(texts);

  useLayoutEffect(() => {
    const known = measuredSizes.get(texts);
    const host = wrapRef.current?.parentElement;
    const measured = known ?? (host ? measure(host, columns, texts) : null);
    if (measured) {
      measuredSizes.set(texts, measured);
      if (metrics.texts !== texts || metrics.m !== measured) setMetrics({ texts, m: measured });
    } else if (metrics.texts !== texts) setMetrics({ texts, m });
    // Columns only change together with their texts.
  }, [texts]);

  const rows = useVirtualizer({
    count: rowCount,
    getScrollElement: () => wrapRef.current,
    estimateSize: () => m.rowHeight,
    paddingStart: m.headHeight,
    // The scroll box holds the last row's border too, so a table that fits never scrolls.
    paddingEnd: Math.ceil(m.tail),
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

// Texts of a column's width, cheap even for a few hundred thousand rows.

/** The distinct texts of a column, in order of first appearance. */
export function distinctTexts(values: Iterable<string>): string[] {
  return [...new Set(values)];
}

/**
 * Texts of the numbers of a column written by `format` with at most `fractionDigits` fraction
 * digits, trailing zeros dropped, in digit groups of digits of one width (`formatNum`): such a
 * text's width depends only on its sign and its numbers of whole and fraction digits, so one value
 * of each such class is formatted, not every value.
 */
export function numberTexts(values: Iterable<number>, fractionDigits: number, format: (n: number) => string): string[] {
  const unit = 10 ** fractionDigits;
  const reps = new Map<number | string, number>();
  for (const v of values) {
    let key: number | string;
    if (!Number.isFinite(v)) key = String(v);
    else {
      const a = Math.abs(v);
      const x = a * unit;
      let whole: number;
      let frac = 0;
      if (x < 2 ** 52 && Math.abs(x - Math.floor(x) - 0.5) > 1e-6) {
        // Away from a rounding tie, the scaled number rounds as the formatter does.
        let r = Math.round(x);
        const w = Math.floor(r / unit);
        whole = 1;
        for (let p = 10; p <= w; p *= 10) whole++;
        r -= w * unit;
        if (r > 0) {
          frac = fractionDigits;
          while (r % 10 === 0) (r /= 10), frac--;
        }
      } else {
        // Near a tie the formatter rounds the shortest decimal text of the number (half away
        // from zero), not its binary value: so does this.
        const [w, f = ''] = String(a).split('.');
        if (/e/.test(w) || w.length + fractionDigits > 15) {
          reps.set(`text ${format(v)}`, v);
          continue;
        }
        let r = Number(w + f.slice(0, fractionDigits).padEnd(fractionDigits, '0'));
        if (f.length > fractionDigits && f.charCodeAt(fractionDigits) >= 53) r++;
        const d = String(r);
        whole = Math.max(1, d.length - fractionDigits);
        frac = 0;
        if (r % unit > 0) {
          frac = fractionDigits;
          while (r % 10 === 0) (r /= 10), frac--;
        }
      }
      key = ((v < 0 || Object.is(v, -0) ? 1000 : 0) + whole) * 32 + frac;
    }
    if (!reps.has(key)) reps.set(key, v);
  }
  return [...reps.values()].map(format);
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
