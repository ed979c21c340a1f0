import { MessageCatalogue } from './catalogue';

export type Locale = 'en' | 'zh-CN';
export type Translate = (key: string) => string;

const entries: Readonly<Record<string, readonly [string, string]>> = MessageCatalogue;

// t(key): the entry's text for the locale; a key without an entry gives the key itself.
export function makeTranslator(locale: Locale): Translate {
  const index = locale === 'zh-CN' ? 1 : 0;
  return (key) => (Object.hasOwn(entries, key) ? (entries[key] as readonly [string, string])[index] : key);
}

// Replaces the first occurrence of each {placeholder}; numbers are formatted for the locale.
export function fill(text: string, values: Readonly<Record<string, string | number>>, locale: Locale): string {
  let result = text;
  for (const [name, value] of Object.entries(values)) {
    const shown = typeof value === 'number' ? new Intl.NumberFormat(locale).format(value) : value;
    result = result.replace(`{${name}}`, () => shown);
  }
  return result;
}
