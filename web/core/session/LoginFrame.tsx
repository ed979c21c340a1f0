import type { ReactNode } from 'react';
import { HStack, Stack, VStack } from '../../kit/Stack';
import type { Locale, Translate } from '../i18n';
import { BrandMark } from '../pieces/BrandMark';
import { LanguageSelect } from './LanguageSelect';
import '../../styles/session.css';

export interface LoginFrameProps {
  readonly children?: ReactNode;
  readonly locale: Locale;
  readonly chooseLocale: (locale: Locale) => void;
  readonly t: Translate;
}

// The frame of the screens shown outside the workspace: one centred panel.
export function LoginFrame({ children, locale, chooseLocale, t }: LoginFrameProps) {
  return (
    <Stack className="login-layout" grow>
      <Stack className="login-page" padding={6} align="center" justify="center" grow>
        <VStack as="section" className="login-panel" gap={4} padding={6}>
          <HStack justify="between" align="center" gap={4}>
            <span className="brand-symbol" role="img" aria-label="TOLVI">
              <BrandMark />
            </span>
            <LanguageSelect locale={locale} chooseLocale={chooseLocale} t={t} />
          </HStack>
          {children}
        </VStack>
      </Stack>
    </Stack>
  );
}
