export type { MessageKey } from './catalogue';
export { addEnglishTexts, catalogueLoaded, countText, fill, loadCatalogue, makeTranslator, type Locale, type Translate } from './translator';
export {
  activityTime,
  dateFormat,
  formatActivityDate,
  formatEntryDate,
  formatMessageDate,
  formatShortTime,
  fullEntryDate,
} from './dates';
export { formatNumber } from './numbers';
export { loweredText, searchNeedle } from './search';
export { initialLocale, localeStorageKey, persistLocale } from './locale';
