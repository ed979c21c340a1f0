import { SessionCatalogue } from './catalogue.session';
import { formatNumber } from './numbers';

export type Locale = 'en' | 'zh-CN';
export type Translate = (key: string) => string;

type Texts = Readonly<Record<string, string>>;

// English is bundled: the sign-in and session screens' texts with the page, the workspace's
// added by the workspace's code when it loads. Another language's texts are here once
// `loadCatalogue` has fetched them.
const english: Record<string, string> = { ...SessionCatalogue };
const loaded: Partial<Record<Locale, Texts>> = { en: english };

// Added in place, so a translator made before still finds them.
export function addEnglishTexts(texts: Texts): void {
  Object.assign(english, texts);
}

// Fetches the locale's texts once; the page waits for it before showing that language, so no
// text appears untranslated first.
export async function loadCatalogue(locale: Locale): Promise<void> {
  if (loaded[locale] !== undefined) return;
  if (locale === 'zh-CN') loaded[locale] = (await import('./catalogue.zh-CN')).ChineseCatalogue;
}

export function catalogueLoaded(locale: Locale): boolean {
  return loaded[locale] !== undefined;
}

// t(key): the entry's text for the locale (English while that locale's texts are not loaded);
// a key without an entry gives the key itself.
export function makeTranslator(locale: Locale): Translate {
  const texts: Texts = loaded[locale] ?? english;
  return (key) => (Object.hasOwn(texts, key) ? (texts[key] as string) : key);
}

// Replaces the first occurrence of each {placeholder}; numbers are formatted for the locale.
export function fill(text: string, values: Readonly<Record<string, string | number>>, locale: Locale): string {
  let result = text;
  for (const [name, value] of Object.entries(values)) {
    const shown = typeof value === 'number' ? formatNumber(value, locale) : value;
    result = result.replace(`{${name}}`, () => shown);
  }
  return result;
}

const pluralRules = new Map<Locale, Intl.PluralRules>();

// A count's text: the key's singular form (the key followed by "One") where the locale's
// rules call the count "one" and that form exists, else the key's own; {count} is filled
// for the locale, with any other values.
export function countText(
  t: Translate,
  key: string,
  count: number,
  locale: Locale,
  values: Readonly<Record<string, string | number>> = {},
): string {
  let rules = pluralRules.get(locale);
  if (rules === undefined) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  const one = `${key}One`;
  const chosen = rules.select(count) === 'one' && t(one) !== one ? one : key;
  return fill(t(chosen), { count, ...values }, locale);
}
