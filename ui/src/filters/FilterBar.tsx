import type { ReactNode } from 'react';
import { ChipGroup } from './ChipGroup';
import { MultiSelect } from './MultiSelect';
import { optionsOf } from './logic';
import type { FilterConfig, FilterDef, FilterValue, ListField, OptionMap } from './types';

export interface FilterBarProps {
  config: FilterConfig;
  domains: OptionMap;
  value: FilterValue;
  onChange: (next: FilterValue) => void;
}

/** Chips stand alone; consecutive other widgets share one row. */
export function groupDefs(config: FilterConfig): FilterDef[][] {
  const groups: FilterDef[][] = [];
  for (const def of config) {
    const last = groups[groups.length - 1];
    if (def.widget !== 'chips' && last && last[0].widget !== 'chips') last.push(def);
    else groups.push([def]);
  }
  return groups;
}

function texts(values: readonly (string | number)[]): readonly string[] {
  // Keep the same array when it already holds texts, so list widgets can memoise on it.
  return values.every((v) => typeof v === 'string') ? (values as readonly string[]) : values.map(String);
}

function Widget({ def, domains, value, onChange }: { def: FilterDef } & Omit<FilterBarProps, 'config'>): ReactNode {
  const options = optionsOf(def, domains);
  switch (def.widget) {
    case 'select':
      return (
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span className="filter-label">{def.label}:</span>
          <select
            className="filter-select"
            value={String(value[def.id])}
            onChange={(e) => onChange({ ...value, [def.id]: Number(e.target.value) })}
          >
            {options.map((o) => (
              <option key={String(o)} value={String(o)}>
                {String(o)}
              </option>
            ))}
          </select>
          {def.hint && <span className="filter-hint">{def.hint}</span>}
        </div>
      );
    case 'radio':
      return (
        <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
          <span className="filter-label">{def.label}:</span>
          {options.map((o) => (
            <button
              key={String(o)}
              type="button"
              className={String(value[def.id]) === String(o) ? 'chip chip-active' : 'chip'}
              onClick={() => onChange({ ...value, [def.id]: o })}
            >
              {String(o)}
            </button>
          ))}
        </div>
      );
    case 'chips':
    case 'dropdown': {
      const field = def.id as ListField;
      const List = def.widget === 'chips' ? ChipGroup : MultiSelect;
      return (
        <List
          label={def.label}
          options={texts(options)}
          selected={value[field]}
          onChange={(next) => onChange({ ...value, [field]: next })}
        />
      );
    }
  }
}

export function FilterBar({ config, domains, value, onChange }: FilterBarProps) {
  if (config.length === 0) return null;
  return (
    <div className="filterbar">
      {groupDefs(config).map((group) =>
        group[0].widget === 'chips' ? (
          <Widget key={group[0].id} def={group[0]} domains={domains} value={value} onChange={onChange} />
        ) : (
          <div key={group.map((d) => d.id).join('+')} className="filter-row">
            {group.map((def) => (
              <Widget key={def.id} def={def} domains={domains} value={value} onChange={onChange} />
            ))}
          </div>
        ),
      )}
    </div>
  );
}
