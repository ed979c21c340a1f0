import type { Locale } from './translator';

export const localeStorageKey = 'tolvi.locale';

type StorageSource = () => Pick<Storage, 'getItem' | 'setItem'>;

const pageStorage: StorageSource = () => window.localStorage;

function platformLanguage(): string {
  return typeof navigator === 'undefined' ? '' : navigator.language ?? '';
}

// The stored choice when it is exactly "en" or "zh-CN"; English when storage cannot be
// read at all; else Chinese for any preferred language whose tag starts with "zh".
export function initialLocale(storage: StorageSource = pageStorage, language: string = platformLanguage()): Locale {
  let stored: string | null;
  try {
    stored = storage().getItem(localeStorageKey);
  } catch {
    return 'en';
  }
  if (stored === 'en' || stored === 'zh-CN') return stored;
  return language.toLowerCase().startsWith('zh') ? 'zh-CN' : 'en';
}

// Marks the document's language and remembers the choice; a storage failure only means
// the choice lasts for this page load.
export function persistLocale(locale: Locale, storage: StorageSource = pageStorage): void {
  document.documentElement.lang = locale;
  try {
    storage().setItem(localeStorageKey, locale);
  } catch {
    // ignored
  }
}
