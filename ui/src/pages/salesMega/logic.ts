// Pure helpers of the Sales Mega pages.
import type { FilterValue } from '../../filters/types';

/** The six filter fields that the payments sub-tab's commands send, in their order. */
export function megaScope(f: FilterValue) {
  return {
    year: f.year,
    orgs: f.orgs,
    directions: f.directions,
    managers: f.managers,
    brands: f.brands,
    mediaTypes: f.mediaTypes,
  };
}

/** Content key of the six fields: a new value with the same content sends nothing new. */
export function megaScopeKey(f: FilterValue): string {
  return JSON.stringify(megaScope(f));
}
