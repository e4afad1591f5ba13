import { useEffect, useRef, useState } from 'react';
import { reportApi } from '../api/reportApi';
import { buildConds, mapsEqual } from './logic';
import type { FilterConfig, FilterValue, OptionMap } from './types';

const NONE: OptionMap = Object.freeze({});

interface Loaded {
  config: FilterConfig;
  map: OptionMap;
}

/**
 * Option lists of the domain-backed definitions of `config`, reloaded on every
 * change of the configuration or of the value. Only the latest run may change
 * the map; a run whose lists equal those in force keeps the same map object.
 * Lists loaded for another configuration are not shown for this one.
 */
export function useDomainOptions(config: FilterConfig, value: FilterValue): OptionMap {
  const [loaded, setLoaded] = useState<Loaded>({ config, map: NONE });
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
          prev.config === config && mapsEqual(prev.map, next) ? prev : { config, map: next },
        );
      },
      (err: unknown) => {
        console.error(err);
      },
    );
  }, [config, value]);

  return loaded.config === config ? loaded.map : NONE;
}
