import type { Locale, Translate } from '../../core/i18n';
// The dots' keyframes live with the direct messages' typing indicator.
import '../../styles/conversations.css';

// Agents preparing a reply to an entry: the moving dots, their names and the phrase.
export function PreparingPill({
  names,
  t,
  locale,
}: {
  readonly names: readonly string[];
  readonly t: Translate;
  readonly locale: Locale;
}) {
  if (names.length === 0) return null;
  const joined = new Intl.ListFormat(locale, { type: 'conjunction', style: 'long' }).format(names);
  return (
    <output className="topic-prep-pill" aria-label={`${joined} ${t('preparing')}`}>
      <svg className="topic-prep-dots" viewBox="0 0 24 10" aria-hidden="true" focusable="false">
        <circle cx="4" cy="5" r="2" />
        <circle cx="12" cy="5" r="2" />
        <circle cx="20" cy="5" r="2" />
      </svg>
      <span aria-hidden="true">
        {joined} {t('preparing')}
      </span>
    </output>
  );
}
