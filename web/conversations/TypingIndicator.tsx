import type { Locale, Translate } from '../core/i18n';

export interface TypingIndicatorProps {
  readonly names: readonly string[];
  readonly t: Translate;
  readonly locale: Locale;
}

// Three pulsing dots; the names are only in the accessible label.
export function TypingIndicator({ names, t, locale }: TypingIndicatorProps) {
  if (names.length === 0) return null;
  const who = new Intl.ListFormat(locale, { type: 'conjunction', style: 'long' }).format(names);
  return (
    <div role="status" className="typing-indicator" aria-label={`${who} ${t('typing')}`}>
      <svg className="typing" viewBox="0 0 24 10" width={24} height={10} aria-hidden="true" focusable="false">
        <circle cx={4} cy={5} r={2} fill="currentColor" />
        <circle cx={12} cy={5} r={2} fill="currentColor" />
        <circle cx={20} cy={5} r={2} fill="currentColor" />
      </svg>
    </div>
  );
}
