import { Check, Copy, ExternalLink, LogIn, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { HStack, VStack } from '../../kit/Stack';
import { Heading, Text } from '../../kit/Text';
import { ActionButton } from '../pieces/ActionButton';
import { StatusNotice } from '../pieces/StatusNotice';
import { copyText } from '../pieces/copyText';
import { formatShortTime } from '../i18n';
import type { SessionScreenProps } from '../screens';
import { pollLoginWhileShown } from '../store/loginPolling';
import { LoginFrame } from './LoginFrame';

type CopyNotice = 'copied' | 'copyFailed';

// Device authorization: get a one-time code, copy it, approve it in the browser and wait
// while the page polls.
export function SignInScreen({ desktop, view, t, locale, chooseLocale }: SessionScreenProps) {
  const [copyNotice, setCopyNotice] = useState<CopyNotice | undefined>();
  const [opening, setOpening] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const mounted = useRef(true);
  const challenge = view.challenge;
  const hasChallenge = challenge !== undefined;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // One poll timer per challenge object, for as long as this screen is shown.
  useEffect(() => pollLoginWhileShown(desktop), [desktop]);

  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
  }, [hasChallenge]);

  const notice = view.loginNotice ?? view.notice;
  const expired = notice === 'codeExpired';
  const [title, intro] = hasChallenge
    ? [t('approveDevice'), t('loginApprove')]
    : expired
      ? [t('approvalExpired'), t('codeExpired')]
      : [t('signInTitle'), t('loginIntro')];

  const copy = async () => {
    if (challenge === undefined) return;
    const copied = await copyText(challenge.code);
    if (mounted.current && desktop.get().challenge === challenge) setCopyNotice(copied ? 'copied' : 'copyFailed');
  };

  const open = async () => {
    setOpening(true);
    try {
      await desktop.openLogin();
    } finally {
      if (mounted.current) setOpening(false);
    }
  };

  const begin = () => {
    setCopyNotice(undefined);
    void desktop.beginLogin();
  };

  const cancel = () => {
    setCopyNotice(undefined);
    void desktop.cancelLogin();
  };

  let body;
  if (challenge !== undefined) {
    const deadline = new Date(challenge.deadline);
    // A lifetime out of range gives no date to show; the code itself still works.
    const expiresAt = Number.isNaN(deadline.getTime())
      ? undefined
      : formatShortTime(deadline, locale);
    body = (
      <>
        <HStack className="device-code" padding={2} gap={3} wrap justify="between">
          <VStack className="device-code-text" gap={1}>
            <Text size="xs" tone="secondary" weight="medium">
              {t('deviceCode')}
            </Text>
            <code className="device-code-value">{challenge.code}</code>
            {expiresAt !== undefined && (
              <Text size="xs" tone="secondary">
                {t('codeExpiresAt')} {expiresAt}
              </Text>
            )}
          </VStack>
          <ActionButton
            labeled
            label={t('copyCode')}
            icon={copyNotice === 'copied' ? <Check /> : <Copy />}
            onClick={() => void copy()}
          />
        </HStack>
        <HStack className="login-actions" gap={2} wrap>
          <ActionButton
            labeled
            primary
            busy={opening}
            label={opening ? t('openingBrowser') : t('openBrowser')}
            icon={<ExternalLink />}
            onClick={() => void open()}
          />
          <ActionButton labeled label={t('cancel')} icon={<X />} onClick={cancel} />
        </HStack>
        <StatusNotice>{notice === undefined ? t('waiting') : t(notice)}</StatusNotice>
        <StatusNotice>{copyNotice === undefined ? '' : t(copyNotice)}</StatusNotice>
      </>
    );
  } else {
    const status =
      notice === 'localUnavailable'
        ? t('codeUnavailable')
        : notice !== undefined
          ? t(notice)
          : view.loginBusy
            ? t('gettingCode')
            : '';
    body = (
      <>
        {!expired && <StatusNotice>{status}</StatusNotice>}
        <HStack className="login-actions" gap={2} wrap>
          <ActionButton
            labeled
            primary
            busy={view.loginBusy}
            label={expired ? t('getNewCode') : t('getSignInCode')}
            icon={<LogIn />}
            onClick={begin}
          />
        </HStack>
        {notice === 'localUnavailable' && (
          <Text as="p" size="sm" tone="secondary" className="login-help">
            {t('runtimeCheckHelp')}
          </Text>
        )}
        {view.version !== '' && (
          <Text as="p" size="xs" tone="secondary" className="login-version">
            {t('version')} <code>{view.version}</code>
          </Text>
        )}
      </>
    );
  }

  return (
    <LoginFrame locale={locale} chooseLocale={chooseLocale} t={t}>
      <VStack gap={2}>
        <Heading level={1} visualLevel={2} ref={heading} tabIndex={-1} className="login-heading">
          {title}
        </Heading>
        <Text as="p" tone="secondary">
          {intro}
        </Text>
      </VStack>
      {body}
    </LoginFrame>
  );
}
