import { Languages } from 'lucide-react';
import { Icon } from '../../kit/Icon';
import { HStack } from '../../kit/Stack';
import type { Locale, Translate } from '../i18n';

export interface LanguageSelectProps {
  readonly locale: Locale;
  readonly chooseLocale: (locale: Locale) => void;
  readonly t: Translate;
}

// The language names are written in their own language, the same in both locales.
export function LanguageSelect({ locale, chooseLocale, t }: LanguageSelectProps) {
  return (
    <HStack as="label" className="language-control" gap={2}>
      <Icon className="language-icon">
        <Languages />
      </Icon>
      <select
        aria-label={t('language')}
        value={locale}
        onChange={(event) => chooseLocale(event.target.value === 'zh-CN' ? 'zh-CN' : 'en')}
      >
        <option value="en" lang="en">
          English
        </option>
        <option value="zh-CN" lang="zh-CN">
          简体中文
        </option>
      </select>
    </HStack>
  );
}
