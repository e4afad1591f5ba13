import { Placeholder, type TabPageProps } from './Placeholder';

export function SalesMegaPage({ filter, tab }: TabPageProps) {
  return <Placeholder tab="sales_mega" sub={tab} filter={filter} />;
}
