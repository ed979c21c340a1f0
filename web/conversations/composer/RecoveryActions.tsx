import { ClipboardCopy, RefreshCw, Send, Trash2 } from 'lucide-react';
import { useId } from 'react';
import { Button, Dialog, HStack, Text } from '../../kit';
import { StatusNotice } from '../../core/pieces';
import type { Translate } from '../../core/i18n';
import type { Room } from '../../core/records';
import type { Draft } from '../../core/store/draft';
import type { Composer } from './useComposer';

export interface CheckAction {
  readonly label: string;
  readonly onClick: () => void;
  readonly primary: boolean;
  readonly busy?: boolean;
  readonly disabled?: boolean;
}

interface RecoveryActionsProps {
  readonly room: Room;
  readonly draft: Draft;
  readonly t: Translate;
  readonly composer: Composer;
  // The check button, or none when this state offers none.
  readonly check: CheckAction | undefined;
}

// The row that leads through a send that did not go as planned: check, copy, discard or
// clear, and send again.
export function RecoveryActions({ room, draft, t, composer, check }: RecoveryActionsProps) {
  const phase = draft.phase;
  return (
    <HStack className="composer-recovery" gap={2} wrap>
      {check !== undefined && (
        <Button
          variant={check.primary ? 'primary' : 'secondary'}
          size="sm"
          icon={<RefreshCw />}
          onClick={check.onClick}
          loading={check.busy ?? false}
          disabled={check.disabled ?? false}
        >
          {check.label}
        </Button>
      )}
      {draft.text !== '' && (
        <Button variant="secondary" size="sm" icon={<ClipboardCopy />} onClick={composer.copy}>
          {t('copyDraft')}
        </Button>
      )}
      {(phase === 'checked' || phase === 'blocked') && (
        <Button variant="ghost" size="sm" icon={<Trash2 />} onClick={composer.discard}>
          {t(phase === 'checked' ? 'clearDelivered' : 'discardDraft')}
        </Button>
      )}
      {(phase === 'checked' || phase === 'confirm') && room.canSend && (
        <Button
          variant="secondary"
          size="sm"
          icon={<Send />}
          onClick={(event) => composer.openResend(event.currentTarget)}
        >
          {t('resend')}
        </Button>
      )}
    </HStack>
  );
}

export function CopyNoticeLine({ composer, t }: { readonly composer: Composer; readonly t: Translate }) {
  return <StatusNotice>{composer.copyNotice === '' ? '' : t(composer.copyNotice)}</StatusNotice>;
}

export function ResendDialog({
  room,
  draft,
  t,
  composer,
}: {
  readonly room: Room;
  readonly draft: Draft;
  readonly t: Translate;
  readonly composer: Composer;
}) {
  const textId = useId();
  return (
    <Dialog
      open={draft.phase === 'confirm'}
      title={t('resend')}
      describedBy={textId}
      onDismiss={composer.cancelResend}
      footer={
        <HStack gap={2} justify="end" wrap>
          <Button variant="secondary" onClick={composer.cancelResend}>
            {t('cancelResend')}
          </Button>
          <Button variant="primary" icon={<Send />} onClick={composer.resend} disabled={!room.canSend}>
            {t('sendAnyway')}
          </Button>
        </HStack>
      }
    >
      <Text as="p" id={textId} size="sm" tone="secondary">
        {t('resendWarning')}
      </Text>
    </Dialog>
  );
}

export function KeptDraft({ draft, t, shown }: { readonly draft: Draft; readonly t: Translate; readonly shown: boolean }) {
  if (!shown || draft.text === '') return null;
  return (
    <blockquote className="kept-draft" aria-label={t('message')}>
      {draft.text}
    </blockquote>
  );
}
