import type { FilterValue } from '../filters/types';
import type { TabPageProps } from './types';
import { SalesEqtPaymentsPage } from './salesEqt/PaymentsPage';
import { SalesEqtTotalPage } from './salesEqt/TotalPage';

export { EqtDebtTable, SalesEqtDebtSection, SalesEqtPaymentPlanCard, SalesEqtPaymentsPage } from './salesEqt/PaymentsPage';
export { SalesEqtTotalPage } from './salesEqt/TotalPage';

/** Sales Eqt tab: the payments sub-tab, or the total page for every other id. */
export function SalesEqtPage({ filter, tab, tab1Filter }: TabPageProps & { tab1Filter: FilterValue }) {
  if (tab === 'payments') return <SalesEqtPaymentsPage filter={filter} tab1Filter={tab1Filter} />;
  return <SalesEqtTotalPage filter={filter} />;
}
