// Input rules shared by the report pages.

/** Local calendar date as YYYY-MM-DD (toISOString alone would give the UTC date). */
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
