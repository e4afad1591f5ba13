import type { TabPageProps } from './types';
import { SalesAdvMeetingPage, SalesAdvMeetingQ2Page } from './salesAdv/meeting';
import { SalesAdvPaymentsSection } from './salesAdv/payments';
import { SalesAdvTotalPage } from './salesAdv/total';

export { todayIso } from './common/inputs';
export { CumulativeChart } from './salesAdv/CumulativeChart';
export { DEBT_COLUMNS, DebtDisplayTable } from './common/reports';
export { TeamTables } from './salesAdv/tables';
export { SalesAdvDebtSection, SalesAdvPaymentPlanCard, SalesAdvPaymentsSection } from './salesAdv/payments';
export { SalesAdvTotalPage } from './salesAdv/total';
export { SalesAdvMeetingPage, SalesAdvMeetingQ2Page } from './salesAdv/meeting';

export function SalesAdvPage({ filter, tab }: TabPageProps) {
  switch (tab) {
    case 'payments':
      return (
        <div className="page" key="payments">
          <h2>Поступления ДС и ДЗ</h2>
          <SalesAdvPaymentsSection filter={filter} />
        </div>
      );
    case 'meeting':
      return <SalesAdvMeetingPage key="meeting" />;
    case 'q2':
      return <SalesAdvMeetingQ2Page key="q2" />;
    case 'sk':
      return (
        <div className="page" key="sk">
          <h2>СК1 и СК2</h2>
          <div className="card" style={{ padding: 24, color: '#9ca3af' }}>
            В прототипе вкладка полностью закомментирована (dash:1099-1137) — пустая.
          </div>
        </div>
      );
    default:
      return <SalesAdvTotalPage key="total" filter={filter} />;
  }
}
