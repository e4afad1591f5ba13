import { invokeCached } from './cache';
import type * as T from './types';

type L = string[];

// One method per report command. The members of each argument object are
// listed in the command's parameter order: the cache key is built from them.
export const reportApi = {
  topClients: (year: number, limit: number) =>
    invokeCached<T.TopClientsRow[]>('top_clients', { year, limit }),
  debt: (date: string, minAmount: number) =>
    invokeCached<T.DebtRow[]>('debt', { date, minAmount }),
  yoy: (year: number, prevYear: number) => invokeCached<T.YoYRow[]>('yoy', { year, prevYear }),
  salesMega: (year: number, agency?: string | null) =>
    invokeCached<T.SalesRow[]>('sales_mega', { year, agency: agency ?? null }),
  salesEquipment: (year: number) => invokeCached<T.SalesRow[]>('sales_equipment', { year }),
  sk123: (year: number, k: number) => invokeCached<T.SalesRow[]>('sk123', { year, k }),
  payments: (year: number) => invokeCached<T.SalesRow[]>('payments', { year }),
  salesByMonth: (year: number, agency?: string | null) =>
    invokeCached<T.SalesByMonthRow[]>('sales_by_month', { year, agency }),
  filterDomain: (table: string, column: string, conds: T.DomainCond[]) =>
    invokeCached<string[]>('filter_domain', { table, column, conds }),
  salesAdvTotal: (year: number, priceType: string, orgs: L, directions: L, managers: L, brands: L, mediaTypes: L) =>
    invokeCached<T.SalesAdvTotal>('sales_adv_total', { year, priceType, orgs, directions, managers, brands, mediaTypes }),
  salesMegaTotal: (year: number, priceType: string, orgs: L, directions: L, managers: L, brands: L, mediaTypes: L) =>
    invokeCached<T.SalesMegaTotal>('sales_mega_total', { year, priceType, orgs, directions, managers, brands, mediaTypes }),
  salesAdvPayments: (days: number, today: string | null, orgs: L, directions: L) =>
    invokeCached<T.SalesAdvPayments>('sales_adv_payments', { days, today, orgs, directions }),
  salesAdvPaymentPlan: (orgs: L, directions: L) =>
    invokeCached<T.PaymentPlanMonth[]>('sales_adv_payment_plan', { orgs, directions }),
  salesAdvDebt: (date: string, orgs: L, directions: L) =>
    invokeCached<T.SalesAdvDebt>('sales_adv_debt', { date, orgs, directions }),
  salesMegaPayments: (days: number, today: string | null, year: number, orgs: L, directions: L, managers: L, brands: L, mediaTypes: L) =>
    invokeCached<T.SalesAdvPayments>('sales_mega_payments', { days, today, year, orgs, directions, managers, brands, mediaTypes }),
  salesMegaPaymentPlan: (year: number, orgs: L, directions: L, managers: L, brands: L, mediaTypes: L) =>
    invokeCached<T.MegaPaymentPlan>('sales_mega_payment_plan', { year, orgs, directions, managers, brands, mediaTypes }),
  salesMegaDebt: (date: string, year: number, orgs: L, directions: L, managers: L, brands: L, mediaTypes: L) =>
    invokeCached<T.SalesMegaDebt>('sales_mega_debt', { date, year, orgs, directions, managers, brands, mediaTypes }),
  salesEqtTotal: (year: number, priceType: string, orgs: L, directions: L, managers: L) =>
    invokeCached<T.SalesEqtTotal>('sales_eqt_total', { year, priceType, orgs, directions, managers }),
  salesEqtPaymentPlan: (orgs: L, directions: L, leakYear: number, leakOrgs: L, leakDirections: L, leakManagers: L) =>
    invokeCached<T.MegaPaymentPlan>('sales_eqt_payment_plan', { orgs, directions, leakYear, leakOrgs, leakDirections, leakManagers }),
  salesEqtDebt: (date: string, orgs: L, directions: L) =>
    invokeCached<T.SalesEqtDebt>('sales_eqt_debt', { date, orgs, directions }),
  sk12Quarters: (year: number, orgs: L, directions: L) =>
    invokeCached<T.Sk12Quarters>('sk12_quarters', { year, orgs, directions }),
  sk3Tab2: (year: number, orgs: L, directions: L, projectSources: L) =>
    invokeCached<T.Sk3Tab2>('sk3_tab2', { year, orgs, directions, projectSources }),
  paymentsPlanFact: (years: number[], orgs: L, directions: L) =>
    invokeCached<T.PlanFactCohort>('payments_plan_fact', { years, orgs, directions }),
  salesAdvMeeting: (date: string, year: number, quarter: number) =>
    invokeCached<T.TeamSalesTable[]>('sales_adv_meeting', { date, year, quarter }),
  salesAdvCumulative: (year: number) =>
    invokeCached<T.CumulativeSales>('sales_adv_cumulative', { year }),
  metadata: () => invokeCached<T.DataSourceMetadata>('metadata'),
};

export type ReportApi = typeof reportApi;
