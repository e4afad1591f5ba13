// Texts and argument lists that several report pages build the same way.
import type { FilterValue } from '../../filters/types';

export const countCaption = (title: string, count: number) => `${title} (${count})`;

export const planCaption = (leakedYear: number, priceType: string) =>
  `План/факт поступления ДС от продаж ${leakedYear} по месяцам (${priceType})`;

export const totalLabels = (year: number, priceType: string) => ({
  sales: `Продажи за ${year} год (${priceType})`,
  prolong: `Сумма пролонгаций в ${year} году (${priceType})`,
  paid: `Оплачено продаж ${year} года`,
});

/** The seven filter fields the total commands send, in their order. */
export function totalArgs(f: FilterValue) {
  return [f.year, f.priceType, f.orgs, f.directions, f.managers, f.brands, f.mediaTypes] as const;
}
