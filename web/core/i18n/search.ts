// Text for the lists' search fields: a keystroke compares against thousands of names, and
// lower-casing them is the costly part, so each record's lower-cased text is made once and
// kept for as long as the record lives.
import type { Locale } from './translator';

interface Lowered {
  readonly text: string;
  readonly locale: Locale;
  readonly lower: string;
}

const kept = new WeakMap<object, Map<string, Lowered>>();

// `text` lower-cased in `locale`; `owner` and `slot` name where it was kept.
export function loweredText(owner: object, slot: string, text: string, locale: Locale): string {
  let slots = kept.get(owner);
  if (slots === undefined) {
    slots = new Map();
    kept.set(owner, slots);
  }
  const known = slots.get(slot);
  if (known !== undefined && known.text === text && known.locale === locale) return known.lower;
  const lower = text.toLocaleLowerCase(locale);
  slots.set(slot, { text, locale, lower });
  return lower;
}

// What a search field's text looks for: trimmed and lower-cased, '' for everything.
export function searchNeedle(search: string, locale: Locale): string {
  return search.trim().toLocaleLowerCase(locale);
}
