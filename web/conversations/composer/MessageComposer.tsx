import { Send, X } from 'lucide-react';
import { useId } from 'react';
import { ActionButton, StatusNotice } from '../../core/pieces';
import { HStack, IconButton, Text, TextArea, VStack } from '../../kit';
import { fill } from '../../core/i18n';
import { messageLimit } from './composerText';
import { CopyNoticeLine, KeptDraft, RecoveryActions, ResendDialog } from './RecoveryActions';
import { useComposer, type ComposerProps } from './useComposer';
import '../../styles/conversations.css';

// The foot of a direct-message conversation.
export function MessageComposer(props: ComposerProps) {
  const { room, desktop, t, locale, draft } = props;
  const composer = useComposer(props, { mentions: false });
  const hintId = useId();
  const { editable, sendable, recovery } = composer;

  let status: string;
  if (draft.phase === 'ready') {
    if (room.canSend) status = draft.error === undefined ? '' : t(draft.error);
    else status = room.system ? '' : t('readOnlyDM');
  } else {
    status = t(composer.phaseStatus);
  }

  const showRecovery = (recovery || !room.canSend) && draft.text !== '';
  const check =
    recovery && draft.phase !== 'confirm'
      ? {
          label: t(draft.phase === 'blocked' ? 'checkPosting' : 'checkMessage'),
          onClick: () => void desktop.checkDraft(room),
          primary: true,
          busy: draft.phase === 'checking',
        }
      : undefined;

  return (
    <form className="composer" onSubmit={composer.onSubmit} onKeyDown={composer.onKeyDown} noValidate>
      {composer.inputShown && (
        <VStack gap={2}>
          {editable && composer.reply !== undefined && (
            <HStack className="composer-reply" gap={2} align="center">
              <Text size="sm" tone="secondary" className="composer-reply-text">
                {`${t('replyingTo')} ${composer.reply.actor}`}
              </Text>
              <IconButton
                size="sm"
                variant="ghost"
                label={t('cancelReply')}
                icon={<X />}
                onClick={() => desktop.editDraft(room, { reply: undefined })}
              />
            </HStack>
          )}
          <HStack gap={3} align="start" className="composer-row">
            <TextArea
              ref={composer.textarea}
              className="composer-input"
              label={t('message')}
              hideLabel
              placeholder={t('write')}
              rows={2}
              value={draft.text}
              disabled={!editable}
              onChange={composer.onChange}
              onSelect={composer.onSelect}
              error={composer.overLimit ? fill(t('messageLimit'), { limit: messageLimit }, locale) : undefined}
              aria-describedby={sendable ? hintId : undefined}
            />
            <VStack gap={1} align="end" className="composer-send">
              <ActionButton
                labeled
                primary
                type="submit"
                label={t('send')}
                icon={<Send />}
                disabled={editable && !sendable}
                busy={!editable}
              />
              {sendable && (
                <Text id={hintId} size="xs" tone="secondary" className="composer-hint">
                  {t('sendShortcut')}
                </Text>
              )}
            </VStack>
          </HStack>
        </VStack>
      )}
      <StatusNotice>{status}</StatusNotice>
      {room.system && (
        <Text as="p" size="sm" tone="secondary" className="composer-system">
          {t('systemHelp')}
        </Text>
      )}
      <KeptDraft draft={draft} t={t} shown={!composer.inputShown} />
      {showRecovery && <RecoveryActions room={room} draft={draft} t={t} composer={composer} check={check} />}
      <CopyNoticeLine composer={composer} t={t} />
      <ResendDialog room={room} draft={draft} t={t} composer={composer} />
    </form>
  );
}
