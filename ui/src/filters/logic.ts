import type { DomainCond } from '../api/types';
import type { FilterConfig, FilterDef, FilterValue, OptionMap, WhereEntry } from './types';

export function filterDefaults(config: FilterConfig): FilterValue {
  const v: FilterValue = {
    year: 2026,
    years: [],
    orgs: [],
    directions: [],
    managers: [],
    brands: [],
    mediaTypes: [],
    priceType: 'GROSS',
    projectSources: [],
  };
  for (const def of config) {
    const d = def.default;
    if (def.id === 'year') {
      if (typeof d === 'number') v.year = d;
    } else if (def.id === 'priceType') {
      if (typeof d === 'string') v.priceType = d;
    } else if (Array.isArray(d)) {
      v[def.id] = [...d];
    } else {
      v[def.id] = [];
    }
  }
  return v;
}

export function buildConds(where: readonly WhereEntry[] | undefined, value: FilterValue): DomainCond[] {
  return (where ?? []).map((w): DomainCond => {
    if (w.field === 'year') return { col: w.col, eq: value.year };
    if (w.field !== undefined) {
      const list = value[w.field];
      return { col: w.col, in: Array.isArray(list) ? list : [] };
    }
    return { col: w.col, in: w.in ? [...w.in] : [] };
  });
}

/** Options of one definition: static values, or the loaded domain (empty until loaded). */
export function optionsOf(def: FilterDef, domains: OptionMap): readonly (string | number)[] {
  if (def.options.kind === 'static') return def.options.values;
  return domains[def.id] ?? [];
}

export function listsEqual(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function mapsEqual(a: OptionMap, b: OptionMap): boolean {
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return kb.every((k) => listsEqual(a[k], b[k]));
}

/**
 * Keeps every "domain"-default selection equal to the loaded domain until the
 * user changes it. `memory` maps "filterKey/id" to the domain last taken into
 * account and is updated in place. Returns the value to store, or null.
 */
export function syncDomainDefaults(
  config: FilterConfig,
  domains: OptionMap,
  value: FilterValue,
  filterKey: string,
  memory: Map<string, readonly string[]>,
): FilterValue | null {
  let next: FilterValue | null = null;
  for (const def of config) {
    if (def.default !== 'domain' || def.options.kind !== 'domain') continue;
    if (def.id === 'year' || def.id === 'priceType') continue;
    const domain = domains[def.id];
    if (!domain) continue;
    const memKey = `${filterKey}/${def.id}`;
    const remembered = memory.get(memKey);
    const current = (next ?? value)[def.id];
    if (remembered && listsEqual(remembered, domain)) continue;
    memory.set(memKey, domain);
    if (!remembered || listsEqual(current, remembered)) {
      if (!listsEqual(current, domain)) next = { ...(next ?? value), [def.id]: [...domain] };
    }
  }
  return next;
}

/** Toggles an option: removes it where it stands, or appends it at the end. */
export function toggle(list: readonly string[], option: string): string[] {
  return list.includes(option) ? list.filter((x) => x !== option) : [...list, option];
}
