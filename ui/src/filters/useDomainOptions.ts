import { useEffect, useRef, useState } from 'react';
import { reportApi } from '../api/reportApi';
import { buildConds, mapsEqual } from './logic';
import type { FilterConfig, FilterValue, OptionMap } from './types';

const NONE: OptionMap = Object.freeze({});

interface Loaded {
  config: FilterConfig;
  key: string;
  map: OptionMap;
}

/**
 * Option lists of the domain-backed definitions of `config`, reloaded on every
 * change of the configuration or of the value. Only the latest run may change
 * the map; a run whose lists equal those in force keeps the same map object.
 * Lists loaded for another configuration or filter key are not given for this one:
 * two keys may share a configuration (the Sales Mega sub-tabs) with other years,
 * and the domain-default sync must never take one key's lists for another's.
 */
export function useDomainOptions(config: FilterConfig, value: FilterValue, key: string): OptionMap {
  const [loaded, setLoaded] = useState<Loaded>({ config, key, map: NONE });
  const runs = useRef(0);

  useEffect(() => {
    const run = ++runs.current;
    const defs = config.filter((d) => d.options.kind === 'domain');
    const calls = defs.map((d) => {
      const src = d.options;
      if (src.kind !== 'domain') throw new Error('unreachable');
      return reportApi.filterDomain(src.table, src.column, buildConds(src.where, value));
    });
    Promise.all(calls).then(
      (lists) => {
        if (run !== runs.current) return;
        const next: Record<string, readonly string[]> = {};
        defs.forEach((d, i) => {
          next[d.id] = lists[i];
        });
        setLoaded((prev) =>
          prev.config === config && prev.key === key && mapsEqual(prev.map, next) ? prev : { config, key, map: next },
        );
      },
      (err: unknown) => {
        console.error(err);
      },
    );
  }, [config, value, key]);

  return loaded.config === config && loaded.key === key ? loaded.map : NONE;
}
