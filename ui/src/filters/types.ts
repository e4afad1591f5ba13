export interface FilterValue {
  year: number;
  years: string[];
  orgs: string[];
  directions: string[];
  managers: string[];
  brands: string[];
  mediaTypes: string[];
  priceType: string;
  projectSources: string[];
}

export type ListField = 'years' | 'orgs' | 'directions' | 'managers' | 'brands' | 'mediaTypes' | 'projectSources';
export type FilterId = 'year' | 'priceType' | ListField;

export interface WhereEntry {
  col: string;
  field?: FilterId;
  in?: readonly string[];
}

export type OptionSource =
  | { kind: 'static'; values: readonly (string | number)[] }
  | { kind: 'domain'; table: string; column: string; where?: readonly WhereEntry[] };

export interface FilterDef {
  id: FilterId;
  label: string;
  widget: 'select' | 'radio' | 'chips' | 'dropdown';
  options: OptionSource;
  default: number | string | readonly string[];
  hint?: string;
}

export type FilterConfig = readonly FilterDef[];

/** Definition id → option texts last loaded for it. */
export type OptionMap = Readonly<Record<string, readonly string[]>>;

export const BASE_FILTER: Readonly<FilterValue> = Object.freeze({
  year: 2026,
  years: [],
  orgs: [],
  directions: [],
  managers: [],
  brands: [],
  mediaTypes: [],
  priceType: 'GROSS',
  projectSources: [],
});
