import type { FilterValue } from '../filters/types';
import { Placeholder } from './Placeholder';

export function PaymentsPage({ filter }: { filter: FilterValue }) {
  return <Placeholder tab="payments" sub="sk12" filter={filter} />;
}
