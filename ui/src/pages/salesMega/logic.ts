// Pure helpers of the Sales Mega pages.
import type { FilterValue } from '../../filters/types';

/** Local calendar date as YYYY-MM-DD (the UTC ISO text of the time shifted by the local offset). */
export function todayIso(now: Date = new Date()): string {
  return new Date(now.getTime() - now.getTimezoneOffset() * 60_000).toISOString().slice(0, 10);
}

/**
 * Days window from the number input's text: an empty or non-numeric entry and
 * anything below 1 give 1. No upper clamp and no rounding: the data source
 * refuses what it does not accept, and the page shows that refusal.
 */
export function daysFromInput(text: string): number {
  const n = text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

/** A date input's new value, or null when the field was emptied (the last date stays). */
export function dateFromInput(text: string): string | null {
  return text === '' ? null : text;
}

/** The six filter fields that the payments sub-tab's commands send, in their order. */
export function megaScope(f: FilterValue) {
  return {
    year: f.year,
    orgs: f.orgs,
    directions: f.directions,
    managers: f.managers,
    brands: f.brands,
    mediaTypes: f.mediaTypes,
  };
}

/** Content key of the six fields: a new value with the same content sends nothing new. */
export function megaScopeKey(f: FilterValue): string {
  return JSON.stringify(megaScope(f));
}

export const totalLabels = (year: number, priceType: string) => ({
  sales: `Продажи за ${year} год (${priceType})`,
  prolong: `Сумма пролонгаций в ${year} году (${priceType})`,
  paid: `Оплачено продаж ${year} года`,
});

export const planCaption = (leakedYear: number, priceType: string) =>
  `План/факт поступления ДС от продаж ${leakedYear} по месяцам (${priceType})`;

export const countCaption = (title: string, count: number) => `${title} (${count})`;
