// Report records as the core sends them (JSON, decoded by the bridge).

export type Num = number | null;

export interface SalesAdvMonthRow { month: number; sold: Num; paid: Num }
export interface QuarterPivotRow { key: string; cells: Num[]; total: Num }
export interface QuarterPivot { quarters: number[]; rows: QuarterPivotRow[] }
export interface SunburstPair { parent: string; label: string; value: Num }
export interface YoYMonthBar { year: number; month: number; gross: Num }
export interface PaymentPlanMonth { month: string; sold: Num; paid: Num }

export interface SalesAdvTotal {
  sales_year: Num;
  paid_year: Num;
  months: SalesAdvMonthRow[];
  manager_quarters: QuarterPivot;
  brand_quarters: QuarterPivot;
  network_quarters: QuarterPivot;
  media_sunburst: SunburstPair[];
  brand_sunburst: SunburstPair[];
  yoy_months: YoYMonthBar[];
}

export interface SalesMegaTotal extends SalesAdvTotal {
  prolong_sum: Num;
  leaked_year: number;
}

export interface EqtSalesRow { manager: string; client: string; gross: Num; paid: Num }

export interface SalesEqtTotal {
  sales_year: Num;
  paid_year: Num;
  leaked_year: number;
  months: SalesAdvMonthRow[];
  manager_quarters: QuarterPivot;
  brand_quarters: QuarterPivot;
  brand_sunburst: SunburstPair[];
  yoy_months: YoYMonthBar[];
  equipment_rows: EqtSalesRow[];
}

export interface DebtDisplayRow {
  agency: string; link: string; manager: string; client_legal: string; client: string;
  network: string; order_bill: string; appendix: string; placement_month: string;
  payment_plan_date: string; debt: Num;
}
export interface SalesAdvDebt { agency_total: Num; clients_total: Num; agency_rows: DebtDisplayRow[]; client_rows: DebtDisplayRow[] }
export interface EqtDebtRow { agency: string; manager: string; client: string; placement_month: string; debt: Num }
export interface SalesEqtDebt { agency_total: Num; clients_total: Num; agency_rows: EqtDebtRow[]; client_rows: EqtDebtRow[] }
export interface DebtByMonthRow { month: string; debt: Num }
export interface SalesMegaDebt { agency_total: Num; clients_total: Num; rows: DebtDisplayRow[]; by_month: DebtByMonthRow[] }
export interface MegaPaymentPlan { leaked_year: number; months: PaymentPlanMonth[] }
export interface PaymentPivotRow { org: string; direction: string; client: string; by_date: Num[]; total: Num }
export interface SalesAdvPayments { dates: string[]; rows: PaymentPivotRow[]; totals: Num[]; grand_total: Num }
export interface CumulativeDaySum { date: string; sum: Num }
export interface CumulativeSales { prev_year: number; curr_year: number; prev: CumulativeDaySum[]; curr: CumulativeDaySum[] }
export interface TeamSalesRow { manager: string; net_current: Num; net_previous: Num; delta: Num; net_mega: Num; total_net: Num }
export interface TeamSalesTable { team: string; rows: TeamSalesRow[] }
export interface SkGroupRow { l1: string | null; l2: string | null; quarter: number; sum: Num }
export interface Sk12Quarters { sk1: SkGroupRow[]; sk2: SkGroupRow[]; sk3: SkGroupRow[] }
export interface Sk3PivotRow { client: string; cells: Num[]; all: Num }
export interface Sk3Pivot { quarters: number[]; rows: Sk3PivotRow[]; all_row: Num[] }
export interface Sk3PayRow { recipient: string; cells: Num[] }
export interface Sk3PayTable { quarters: number[]; rows: Sk3PayRow[] }
export interface Sk3Tab2 { on_hands: Sk3Pivot; pay: Sk3PayTable; dolg: Sk3Pivot }
export interface PlanFactRow {
  plan_month: string; cells: Num[]; fact_sum: Num; plan_sum: Num; debt: Num;
  debt_cum: Num; fact_eom: Num; debt_eom: Num;
}
export interface PlanFactCohort { fact_months: string[]; rows: PlanFactRow[]; total: PlanFactRow | null }
export interface DataSourceMetadata {
  name: string;
  source_type: string;
  db_path: string | null;
  last_updated: string | null;
  row_counts: [string, number][];
}

export interface SalesRow { id: string; client: string; brand: string; period_start: string; period_end: string; net: Num; gross: Num; paid: Num; agency: string }
export interface TopClientsRow { client: string; gross: Num; net: Num; lines: number }
export interface DebtRow { agency: string; manager: string; client: string; debt: Num }
export interface YoYRow { manager: string; current_year: Num; previous_year: Num; delta: Num }
export interface SalesByMonthRow { month: string; month_code: number; paid: Num; unpaid: Num; total: Num }

export type DomainCond = { col: string; eq: number } | { col: string; in: string[] };
