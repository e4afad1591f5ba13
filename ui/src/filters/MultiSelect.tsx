import { useEffect, useMemo, useRef, useState } from 'react';
import type { ListWidgetProps } from './ChipGroup';
import { toggle } from './logic';

export const MS_LIMIT = 200;

export function MultiSelect({ label, options, selected, onChange }: ListWidgetProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    input.current?.focus();
    const onDown = (e: MouseEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const matching = useMemo(() => {
    const q = search.trim().toLowerCase();
    return q === '' ? options : options.filter((o) => o.toLowerCase().includes(q));
  }, [options, search]);
  const chosen = useMemo(() => new Set(selected), [selected]);

  return (
    <div className="ms" ref={root}>
      <span className="filter-label">{label}:</span>
      <button type="button" className="ms-button" onClick={() => setOpen((o) => !o)}>
        {selected.length === 0 ? `все (${options.length})` : `выбрано: ${selected.length}`}
        <span style={{ marginLeft: 6, color: '#9ca3af' }}>{open ? '▴' : '▾'}</span>
      </button>
      {open && (
        <div className="ms-panel">
          <input
            ref={input}
            className="ms-search"
            type="text"
            value={search}
            placeholder={`поиск… (${matching.length})`}
            onChange={(e) => setSearch(e.target.value)}
          />
          <div className="ms-actions">
            <button type="button" disabled={selected.length === 0} onClick={() => onChange([])}>
              Сбросить (все)
            </button>
          </div>
          <div className="ms-list">
            {matching.slice(0, MS_LIMIT).map((opt) => (
              <label key={opt} className="ms-item">
                <input type="checkbox" checked={chosen.has(opt)} onChange={() => onChange(toggle(selected, opt))} />
                {opt}
              </label>
            ))}
          </div>
          {matching.length > MS_LIMIT && (
            <div className="ms-more">{`…ещё ${matching.length - MS_LIMIT}, уточните поиск`}</div>
          )}
          {matching.length === 0 && <div className="ms-more">ничего не найдено</div>}
        </div>
      )}
    </div>
  );
}
