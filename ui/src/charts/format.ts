// Fixed Russian number formats of the page.

// One formatter per form: WebKit's toLocaleString builds a new formatter on every call.
const NUM = new Intl.NumberFormat('ru-RU');
const INT = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 0 });
const KOP = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const COMPACT = new Intl.NumberFormat('ru-RU', { notation: 'compact', maximumFractionDigits: 1 });

export const MONTH_ABBR: readonly string[] = [
  'Янв', 'Фев', 'Мар', 'Апр', 'Май', 'Июн', 'Июл', 'Авг', 'Сен', 'Окт', 'Ноя', 'Дек',
];

export function formatInt(n: number | null | undefined): string {
  return INT.format(n ?? 0);
}

export function formatRub(n: number | null | undefined): string {
  return `${formatInt(n)} ₽`;
}

export function formatRubKop(n: number | null | undefined): string {
  return `${KOP.format(n ?? 0)} ₽`;
}

/** The same text as `n.toLocaleString('ru-RU')`: digit groups, up to three fraction digits. */
export function formatNum(n: number): string {
  return NUM.format(n);
}

/** Tick labels of every value axis. */
export function formatCompact(n: number): string {
  return COMPACT.format(n);
}

export function escapeHtml(s: string): string {
  return s
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}
