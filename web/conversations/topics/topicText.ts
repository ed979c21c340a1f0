// Small text helpers shared by the topic views.

import type { Locale } from '../../core/i18n';

const stateKeys: Readonly<Record<string, string>> = {
  open: 'stateOpen',
  draft: 'stateDraft',
  paused: 'statePaused',
  closed: 'stateClosed',
  archived: 'stateArchived',
};

const typeKeys: Readonly<Record<string, string>> = {
  discussion: 'topicTypeDiscussion',
  social: 'topicTypeSocial',
  activity: 'topicTypeActivity',
};

export function topicStateKey(state: string | undefined): string | undefined {
  return state !== undefined && Object.hasOwn(stateKeys, state) ? stateKeys[state] : undefined;
}

export function topicTypeKey(type: string | undefined): string | undefined {
  return type !== undefined && Object.hasOwn(typeKeys, type) ? typeKeys[type] : undefined;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// A rail date: the time today, month and day this year, the full short date before.
export function formatActivityDate(when: number, locale: Locale, now: Date = new Date()): string {
  if (!Number.isFinite(when) || when === 0) return '';
  const date = new Date(when);
  if (sameDay(date, now)) return new Intl.DateTimeFormat(locale, { timeStyle: 'short' }).format(date);
  if (date.getFullYear() === now.getFullYear()) {
    return new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric' }).format(date);
  }
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' }).format(date);
}

// An entry's date; the year only when it is not the current one.
export function formatEntryDate(when: number, locale: Locale, now: Date = new Date()): string {
  if (!Number.isFinite(when) || !(when > 0)) return '';
  const date = new Date(when);
  const options: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return new Intl.DateTimeFormat(locale, options).format(date);
}

export function fullEntryDate(when: number, locale: Locale): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: 'full', timeStyle: 'medium' }).format(new Date(when));
}

function isWide(point: number): boolean {
  return (
    (point >= 0x3000 && point <= 0x9fff) || (point >= 0xf900 && point <= 0xfaff) || (point >= 0xff00 && point <= 0xffef)
  );
}

// Whether a brief is long enough to be collapsed: more than three non-blank lines, or wider
// than 140 columns with ideographs counting double.
export function isLongText(text: string): boolean {
  if (text === '') return false;
  if (text.split('\n').filter((line) => line.trim() !== '').length > 3) return true;
  let width = 0;
  for (const char of text) {
    width += isWide(char.codePointAt(0) as number) ? 2 : 1;
    if (width > 140) return true;
  }
  return false;
}

export function capCount(count: number): string {
  return count > 99 ? '99+' : String(count);
}
