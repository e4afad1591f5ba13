import type { TabPageProps } from './types';
import { SalesMegaPaymentsPage } from './salesMega/PaymentsPage';
import { SalesMegaTotalPage } from './salesMega/TotalPage';

export { SalesMegaTotalPage } from './salesMega/TotalPage';
export {
  SalesMegaDebtSection,
  SalesMegaPaymentPlanCard,
  SalesMegaPaymentsPage,
  SalesMegaPaymentsSection,
} from './salesMega/PaymentsPage';

export function SalesMegaPage({ filter, tab }: TabPageProps) {
  if (tab === 'mega') return <SalesMegaTotalPage filter={filter} />;
  if (tab === 'payments') return <SalesMegaPaymentsPage filter={filter} />;
  return (
    <div className="page">
      <div className="card">
        <p className="muted">В прототипе эта вкладка пустая.</p>
      </div>
    </div>
  );
}
