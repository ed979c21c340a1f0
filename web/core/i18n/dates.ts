// Every date and time the page shows, in the local time zone. Each view keeps its own
// layout; the formatters are built once per locale and set of options, never per row.
import type { Locale } from './translator';

const formatters = new Map<string, Intl.DateTimeFormat>();

export function dateFormat(locale: Locale, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale}\u0000${JSON.stringify(options)}`;
  let format = formatters.get(key);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, format);
  }
  return format;
}

const shortTime: Intl.DateTimeFormatOptions = { timeStyle: 'short' };
const monthDay: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };
const yearMonthDay: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric' };
const entryThisYear: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };
const entryOtherYear: Intl.DateTimeFormatOptions = { ...entryThisYear, year: 'numeric' };
const fullDateTime: Intl.DateTimeFormatOptions = { dateStyle: 'full', timeStyle: 'medium' };
const mediumDateTime: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };
const clock24: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// A time of day in the locale's short style (its own 12- or 24-hour clock).
export function formatShortTime(when: number | Date, locale: Locale): string {
  return dateFormat(locale, shortTime).format(when);
}

// A message's date and time: the medium date and the short time of the locale.
export function formatMessageDate(when: number, locale: Locale): string {
  return dateFormat(locale, mediumDateTime).format(when);
}

// The topic rail: the time today, month and day this year, the full short date before.
export function formatActivityDate(when: number, locale: Locale, now: Date = new Date()): string {
  if (!Number.isFinite(when) || when === 0) return '';
  const date = new Date(when);
  if (sameDay(date, now)) return formatShortTime(date, locale);
  return dateFormat(locale, date.getFullYear() === now.getFullYear() ? monthDay : yearMonthDay).format(date);
}

// A topic entry: month, day and a two-digit hour and minute; the year only when it is not
// the current one.
export function formatEntryDate(when: number, locale: Locale, now: Date = new Date()): string {
  if (!Number.isFinite(when) || !(when > 0)) return '';
  const date = new Date(when);
  return dateFormat(locale, date.getFullYear() === now.getFullYear() ? entryThisYear : entryOtherYear).format(date);
}

export function fullEntryDate(when: number, locale: Locale): string {
  return dateFormat(locale, fullDateTime).format(when);
}

// The dashboard's feed: a 24-hour time today, month and day this year, with the year before.
export function activityTime(activity: number, locale: Locale, now: Date = new Date()): string {
  const when = new Date(activity);
  if (sameDay(when, now)) return dateFormat(locale, clock24).format(when);
  return dateFormat(locale, when.getFullYear() === now.getFullYear() ? monthDay : yearMonthDay).format(when);
}
