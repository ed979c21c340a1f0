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

interface Searched {
  readonly fields: readonly string[];
  readonly locale: Locale;
  readonly text: string;
}

const searched = new WeakMap<object, Searched>();

// What a record's search looks through: its fields lower-cased and joined by a character a
// search field never holds, so a needle matches within one field, never across two. Made once
// per record, so a keystroke costs one lookup and one comparison per record.
export function searchText(owner: object, fields: readonly string[], locale: Locale): string {
  const known = searched.get(owner);
  if (
    known !== undefined &&
    known.locale === locale &&
    known.fields.length === fields.length &&
    known.fields.every((field, index) => field === fields[index])
  ) {
    return known.text;
  }
  const text = fields.map((field) => field.toLocaleLowerCase(locale)).join('\u0000');
  searched.set(owner, { fields: [...fields], locale, text });
  return text;
}
