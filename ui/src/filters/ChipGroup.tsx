import { toggle } from './logic';

export interface ListWidgetProps {
  label: string;
  options: readonly string[];
  selected: readonly string[];
  onChange: (next: string[]) => void;
}

export function ChipGroup({ label, options, selected, onChange }: ListWidgetProps) {
  return (
    <div className="chip-group">
      <span className="filter-label">
        {label}:{' '}
        <span className="filter-hint">{selected.length === 0 ? 'все' : `выбрано ${selected.length}`}</span>
      </span>
      <div className="chip-row">
        {options.map((opt) => (
          <button
            key={opt}
            type="button"
            className={selected.includes(opt) ? 'chip chip-active' : 'chip'}
            onClick={() => onChange(toggle(selected, opt))}
          >
            {opt}
          </button>
        ))}
      </div>
    </div>
  );
}
