import { RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { VStack } from '../../kit/Stack';
import { Heading, Text } from '../../kit/Text';
import { ActionButton } from '../pieces/ActionButton';
import type { SessionScreenProps } from '../screens';
import { LoginFrame } from './LoginFrame';

// Shown while the workspace opens (phase "boot") and while a sign-out runs or could not
// be confirmed (phase "signout"), with the one action that helps.
export function SessionScreen({ desktop, view, t, locale, chooseLocale }: SessionScreenProps) {
  const [checking, setChecking] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const mounted = useRef(true);
  const { notice } = view;
  const signout = view.phase === 'signout';
  const signingOut = notice === 'signingOut';

  const headingKey =
    signout && !signingOut && notice !== 'updateRequired' ? 'signOutPending' : (notice ?? 'loading');
  const bodyKey = signout
    ? signingOut
      ? 'signingOutHelp'
      : 'signOutRecovery'
    : notice !== undefined
      ? 'sessionRecovery'
      : undefined;
  const action = notice !== undefined && !view.loginBusy && !signingOut;
  const waiting = notice === undefined || signingOut;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
  }, [headingKey]);

  const check = async () => {
    setChecking(true);
    try {
      await desktop.refresh(true);
    } finally {
      if (mounted.current) setChecking(false);
    }
  };

  return (
    <LoginFrame locale={locale} chooseLocale={chooseLocale} t={t}>
      <VStack gap={2} aria-busy={waiting || undefined}>
        <Heading level={1} visualLevel={2} ref={heading} tabIndex={-1} className="login-heading">
          {waiting && <span className="session-spinner kit-spinner" aria-hidden="true" />}
          {t(headingKey)}
        </Heading>
        {bodyKey !== undefined && (
          <Text as="p" tone="secondary">
            {t(bodyKey)}
          </Text>
        )}
      </VStack>
      {action && (
        <VStack gap={3} align="start">
          {signout ? (
            <ActionButton
              labeled
              primary
              label={t('retrySignOut')}
              icon={<RefreshCw />}
              onClick={() => void desktop.logout()}
            />
          ) : (
            <ActionButton
              labeled
              primary
              busy={checking}
              label={checking ? t('checkingSignIn') : t('checkSignIn')}
              icon={<RefreshCw />}
              onClick={() => void check()}
            />
          )}
          {notice !== 'updateRequired' && (
            <Text as="p" size="sm" tone="secondary" className="login-help">
              {t('runtimeCheckHelp')}
            </Text>
          )}
        </VStack>
      )}
    </LoginFrame>
  );
}
