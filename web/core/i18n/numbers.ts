// Counts in the locale's digits and grouping. Building a formatter costs far more than
// using one, so each locale's is built once, never per row or per render.
import type { Locale } from './translator';

const formats = new Map<Locale, Intl.NumberFormat>();

export function formatNumber(value: number, locale: Locale): string {
  let format = formats.get(locale);
  if (format === undefined) {
    format = new Intl.NumberFormat(locale);
    formats.set(locale, format);
  }
  return format.format(value);
}
