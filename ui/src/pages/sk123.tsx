import { Placeholder, type TabPageProps } from './Placeholder';

export function Sk123Page({ filter, tab }: TabPageProps) {
  return <Placeholder tab="sk123" sub={tab} filter={filter} />;
}
