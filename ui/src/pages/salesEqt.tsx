import type { FilterValue } from '../filters/types';
import { Placeholder, type TabPageProps } from './Placeholder';

export function SalesEqtPage({ filter, tab, tab1Filter }: TabPageProps & { tab1Filter: FilterValue }) {
  return (
    <div data-tab1-year={tab1Filter.year}>
      <Placeholder tab="sales_eqt" sub={tab} filter={filter} />
    </div>
  );
}
