export { MessageCatalogue, type MessageKey } from './catalogue';
export { fill, makeTranslator, type Locale, type Translate } from './translator';
export { initialLocale, localeStorageKey, persistLocale } from './locale';
