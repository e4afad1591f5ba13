import { Placeholder, type TabPageProps } from './Placeholder';

export function SalesAdvPage({ filter, tab }: TabPageProps) {
  return <Placeholder tab="sales_adv" sub={tab} filter={filter} />;
}
