import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  activityTime,
  dateFormat,
  formatActivityDate,
  formatEntryDate,
  formatMessageDate,
  formatShortTime,
  fullEntryDate,
} from './dates';
import type { Locale } from './translator';

afterEach(() => {
  vi.restoreAllMocks();
});

// The same local instants in every view.
const now = new Date(2026, 11, 17, 15, 0);
const afternoon = new Date(2026, 11, 17, 14, 35).getTime();
const march = new Date(2026, 2, 4, 9, 5).getTime();
const lastYear = new Date(2025, 2, 4, 9, 5).getTime();

describe('dates', () => {
  const cases: readonly [string, (when: number, locale: Locale) => string, number, Locale, string][] = [
    ['topic rail today, the locale’s own clock', (w, l) => formatActivityDate(w, l, now), afternoon, 'en', '2:35 PM'],
    ['topic rail today in Chinese', (w, l) => formatActivityDate(w, l, now), afternoon, 'zh-CN', '14:35'],
    ['topic rail this year', (w, l) => formatActivityDate(w, l, now), march, 'en', 'Mar 4'],
    ['topic rail an earlier year', (w, l) => formatActivityDate(w, l, now), lastYear, 'en', 'Mar 4, 2025'],
    ['topic entry this year', (w, l) => formatEntryDate(w, l, now), march, 'en', 'Mar 4, 09:05 AM'],
    ['topic entry an earlier year', (w, l) => formatEntryDate(w, l, now), lastYear, 'en', 'Mar 4, 2025, 09:05 AM'],
    ['topic entry in Chinese', (w, l) => formatEntryDate(w, l, now), afternoon, 'zh-CN', '12月17日 14:35'],
    ['dashboard today, a 24-hour clock', (w, l) => activityTime(w, l, now), afternoon, 'en', '14:35'],
    ['dashboard this year', (w, l) => activityTime(w, l, now), march, 'en', 'Mar 4'],
    ['dashboard an earlier year', (w, l) => activityTime(w, l, now), lastYear, 'en', 'Mar 4, 2025'],
    ['message date', formatMessageDate, afternoon, 'en', 'Dec 17, 2026, 2:35 PM'],
    ['message date in Chinese', formatMessageDate, afternoon, 'zh-CN', '2026年12月17日 14:35'],
    ['short time', formatShortTime, afternoon, 'en', '2:35 PM'],
    ['entry tooltip', fullEntryDate, afternoon, 'en', 'Thursday, December 17, 2026 at 2:35:00 PM'],
  ];
  it.each(cases)('%s', (_name, format, when, locale, text) => {
    expect(format(when, locale)).toBe(text);
  });

  it.each([0, Number.NaN, Number.POSITIVE_INFINITY])('gives no text for the time %s', (when) => {
    expect(formatActivityDate(when, 'en', now)).toBe('');
    expect(formatEntryDate(when, 'en', now)).toBe('');
  });

  it('builds one formatter per locale and options and reuses it for every row', () => {
    expect(dateFormat('en', { timeStyle: 'short' })).toBe(dateFormat('en', { timeStyle: 'short' }));
    expect(dateFormat('zh-CN', { timeStyle: 'short' })).not.toBe(dateFormat('en', { timeStyle: 'short' }));
    for (const format of [formatActivityDate, formatEntryDate, activityTime]) format(afternoon, 'en', now);
    formatMessageDate(afternoon, 'en');
    const built = vi.spyOn(Intl, 'DateTimeFormat');
    for (let row = 0; row < 50; row += 1) {
      formatActivityDate(afternoon - row, 'en', now);
      formatEntryDate(afternoon - row, 'en', now);
      activityTime(afternoon - row, 'en', now);
      formatMessageDate(afternoon - row, 'en');
    }
    expect(built).not.toHaveBeenCalled();
  });
});
