// The report pages of the five tabs.
export type { TabPageProps } from './types';
export { SalesAdvPage } from './salesAdv';
export { SalesMegaPage } from './salesMega';
export { SalesEqtPage } from './salesEqt';
export { Sk123Page } from './sk123';
export { PaymentsPage } from './payments';
