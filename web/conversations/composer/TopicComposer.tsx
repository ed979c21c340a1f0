import { AtSign, Reply, Send, X } from 'lucide-react';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { plainExcerpt } from '../../core/markdown/plainExcerpt';
import { Identity, StatusNotice } from '../../core/pieces';
import { fill, type Translate } from '../../core/i18n';
import type { Participant } from '../../core/records';
import type { PostingAccess } from '../../core/store/draft';
import { Button, IconButton, Text } from '../../kit';
import { codePointCount, messageLimit } from './composerText';
import { CopyNoticeLine, KeptDraft, RecoveryActions, ResendDialog, type CheckAction } from './RecoveryActions';
import { useComposer, useSelectedVisible, type ComposerProps, type PostingCheck } from './useComposer';
import '../../styles/conversations.css';

export interface TopicComposerProps extends ComposerProps {
  // Called before each send it starts, so the topic stream can follow its end.
  readonly onSubmitted: () => void;
  // Whether the last sync succeeded: a check that could not be answered is dropped once one does.
  readonly synced: boolean;
}

const countShownAbove = 8_500;
const cheapCountUpTo = 8_000;
const maxFieldHeight = 220;

// Below 8,000 UTF-16 units the length stands in for the count; code points are only
// counted when the difference can matter.
function characterCount(text: string): number {
  return text.length <= cheapCountUpTo ? text.length : codePointCount(text);
}

function MentionMeta({ participant, t }: { readonly participant: Participant; readonly t: Translate }) {
  const agent = participant.type === 'agent';
  let meta = t(agent ? 'agent' : 'personLabel');
  if (agent && participant.owner !== '') meta += ` · ${t('mentionOwner')} ${participant.owner}`;
  if (agent) meta += ` · ${t(participant.presence)}`;
  return (
    <Text size="xs" tone="secondary" className="topic-mention-meta">
      {meta}
    </Text>
  );
}

// The foot of a topic document: one bordered box with the chips, a growing text area, the
// hint and Send, and the mention menu floating above it.
export function TopicComposer(props: TopicComposerProps) {
  const { room, desktop, t, locale, draft, onSubmitted, synced } = props;
  const composer = useComposer(props, { mentions: true, onSubmitted });
  const { editable, sendable, recovery, entries, lookupActive, overLimit } = composer;
  const [postingCheck, setPostingCheck] = useState<PostingCheck>('none');
  const menu = useRef<HTMLUListElement>(null);
  const hintId = useId();
  const textarea = composer.textarea;

  // Bumped whenever posting access may have changed: an answer for an earlier state is dropped.
  const checkRun = useRef(0);
  useEffect(() => {
    checkRun.current += 1;
    setPostingCheck('none');
  }, [room.canSend, room.id]);
  useEffect(() => {
    if (synced) setPostingCheck((check) => (check === 'failed' || check === 'unreachable' ? 'none' : check));
  }, [synced]);

  useLayoutEffect(() => {
    const field = textarea.current;
    if (field === null) return;
    field.style.height = 'auto';
    field.style.height = `${Math.min(field.scrollHeight, maxFieldHeight)}px`;
  }, [draft.text, textarea, composer.inputShown]);

  useSelectedVisible(menu, entries, composer.selectedIndex);

  const checkPosting = () => {
    checkRun.current += 1;
    const run = checkRun.current;
    setPostingCheck('checking');
    void desktop
      .checkTopicPosting(room)
      .catch((): PostingAccess => 'failed')
      .then((access) => {
        if (checkRun.current === run) setPostingCheck(access);
      });
  };

  let readOnlyText = 'readOnlyTopic';
  if (postingCheck === 'failed') readOnlyText = 'postingCheckFailed';
  else if (postingCheck === 'unreachable') readOnlyText = 'localUnavailable';
  else if (postingCheck === 'confirmed') readOnlyText = 'postingStillReadOnly';

  let status: string;
  if (draft.phase === 'ready') {
    if (room.canSend) status = draft.error === undefined ? '' : t(draft.error);
    else status = t(readOnlyText);
  } else {
    status = t(composer.phaseStatus);
  }

  let check: CheckAction | undefined;
  if (recovery && draft.phase !== 'confirm') {
    check = {
      label: t(draft.phase === 'blocked' ? 'checkPosting' : 'checkMessage'),
      onClick: () => void desktop.checkDraft(room),
      primary: true,
      disabled: draft.phase === 'checking',
    };
  } else if (!recovery && !room.canSend) {
    const running = postingCheck === 'checking';
    check = {
      label: t(running ? 'checkingPosting' : 'checkPosting'),
      onClick: checkPosting,
      primary: false,
      disabled: running,
    };
  }

  let hint: string;
  let hintError = false;
  const count = characterCount(draft.text);
  if (overLimit) {
    hint = fill(t('messageLimit'), { limit: messageLimit }, locale);
    hintError = true;
  } else if (lookupActive) {
    hint = t(entries.length > 0 ? 'mentionShortcut' : 'mentionLoading');
  } else if (count > countShownAbove) {
    hint = fill(t('charactersRemaining'), { used: count, limit: messageLimit }, locale);
  } else {
    hint = t('sendShortcut');
  }
  const hintLinked = sendable || lookupActive || overLimit;
  const reply = composer.reply;
  const replyExcerpt = reply?.text === undefined ? '' : plainExcerpt(reply.text);

  return (
    <form className="topic-composer-wrap" onSubmit={composer.onSubmit} onKeyDown={composer.onKeyDown} noValidate>
      <div className="topic-composer-column">
        {entries.length > 0 && (
          <ul ref={menu} className="topic-mentions" aria-label={t('mentions')}>
            {entries.map((participant, index) => {
              const selected = index === composer.selectedIndex;
              return (
                <li key={participant.id} data-selected={selected || undefined}>
                  <button
                    type="button"
                    className="topic-mention"
                    aria-current={selected ? 'true' : undefined}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => composer.choose(participant)}
                  >
                    <Identity
                      name={participant.owner === '' ? participant.name : participant.owner}
                      src={participant.avatar}
                      presence={participant.type === 'agent' ? participant.presence : undefined}
                      t={t}
                    />
                    <span className="topic-mention-text">
                      <Text size="sm" weight="semibold" className="topic-mention-name">
                        {participant.name}
                      </Text>
                      <MentionMeta participant={participant} t={t} />
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {composer.inputShown && (
          <div className="topic-composer-box" data-invalid={overLimit || undefined}>
            {editable && (reply !== undefined || draft.mention !== undefined) && (
              <div className="topic-composer-chips">
                {reply !== undefined && (
                  <span className="topic-chip topic-reply-chip">
                    <Reply aria-hidden="true" focusable="false" className="topic-chip-icon" />
                    <span className="topic-chip-text">
                      {`${t('replyingTo')} `}
                      <strong>{reply.actor}</strong>
                      {replyExcerpt !== '' && ` · ${replyExcerpt.slice(0, 80)}`}
                    </span>
                    <IconButton
                      size="sm"
                      variant="ghost"
                      tooltip={false}
                      label={t('cancelReply')}
                      icon={<X />}
                      onClick={() => desktop.editDraft(room, { reply: undefined })}
                    />
                  </span>
                )}
                {draft.mention !== undefined && (
                  <span className="topic-chip topic-mention-chip">
                    <AtSign aria-hidden="true" focusable="false" className="topic-chip-icon" />
                    <span className="topic-chip-text">{draft.mention.name}</span>
                    <IconButton
                      size="sm"
                      variant="ghost"
                      tooltip={false}
                      label={t('untag')}
                      icon={<X />}
                      onClick={() => desktop.editDraft(room, { mention: undefined })}
                    />
                  </span>
                )}
              </div>
            )}
            <textarea
              ref={textarea}
              className="topic-composer-input"
              rows={1}
              aria-label={t('message')}
              placeholder={t('topicComposerPlaceholder')}
              value={draft.text}
              disabled={!editable}
              onChange={composer.onChange}
              onSelect={composer.onSelect}
              aria-invalid={overLimit || undefined}
              aria-describedby={hintLinked ? hintId : undefined}
            />
            <div className="topic-composer-footer">
              <Text id={hintId} size="xs" tone={hintError ? 'error' : 'secondary'} className="topic-composer-hint">
                {hint}
              </Text>
              <Button type="submit" variant="primary" size="sm" icon={<Send />} disabled={!sendable}>
                {t(draft.phase === 'sending' ? 'sending' : 'send')}
              </Button>
            </div>
          </div>
        )}
        <StatusNotice>{status}</StatusNotice>
        <KeptDraft draft={draft} t={t} shown={!composer.inputShown} />
        {(recovery || !room.canSend) && (
          <RecoveryActions room={room} draft={draft} t={t} composer={composer} check={check} />
        )}
        <CopyNoticeLine composer={composer} t={t} />
        <ResendDialog room={room} draft={draft} t={t} composer={composer} />
      </div>
    </form>
  );
}
