import type { FilterValue } from '../filters/types';

/** What the shell gives the page of a tab: the filter value in force and the sub-tab id. */
export interface TabPageProps {
  filter: FilterValue;
  tab: string;
}
