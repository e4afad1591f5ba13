import type { FilterValue } from './types';

function part(list: readonly string[]): string {
  if (list.length === 0) return 'все';
  if (list.length <= 2) return list.join(', ');
  return `выбрано ${list.length}`;
}

export function activeFilterText(f: FilterValue): string {
  return (
    `Активный фильтр — организации: ${part(f.orgs)} · направления: ${part(f.directions)}` +
    ` · менеджеры: ${part(f.managers)} · бренды: ${part(f.brands)}` +
    ` · вид медиа: ${part(f.mediaTypes)} · цены: ${f.priceType}`
  );
}

export function ActiveFilterLine({ filter }: { filter: FilterValue }) {
  return <div style={{ fontSize: 12, color: '#9ca3af' }}>{activeFilterText(filter)}</div>;
}
