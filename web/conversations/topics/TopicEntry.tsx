// One entry of a topic's document, and the placeholder shown while entries load.

import { AtSign, Check, Clipboard, Cpu, Reply } from 'lucide-react';
import { Tooltip } from '../../kit';
import { fill, formatEntryDate, fullEntryDate, type Locale, type Translate } from '../../core/i18n';
import { MarkdownText } from '../../core/markdown/MarkdownText';
import { plainExcerpt } from '../../core/markdown/plainExcerpt';
import { authorizationState, Identity, presenceInView } from '../../core/pieces';
import type { Message, Presence } from '../../core/records';
import type { View } from '../../core/store/view';
import '../../styles/topicDiscussion.css';

export function agentPresence(entry: Message, view: View, presence: Readonly<Record<string, Presence>> | undefined): Presence | undefined {
  if (entry.actorType !== 'agent') return undefined;
  const actor = entry.actor;
  if (actor === undefined) return undefined;
  if (view.removed.has(actor)) return 'offline';
  const record = view.devices.find((device) => device.id === actor);
  if (record !== undefined) {
    const state = authorizationState(record);
    if (state === 'expired' || state === 'revoked') return 'offline';
  }
  return presenceInView(view, record, presence?.[actor] ?? 'unknown');
}

const presenceClass: Readonly<Record<Presence, string>> = {
  online: 'topic-presence-online',
  offline: 'topic-presence-offline',
  unknown: 'topic-presence-unknown',
};

interface EntryProps {
  readonly entry: Message;
  readonly own: boolean;
  readonly presence: Presence | undefined;
  readonly quoted: boolean;
  readonly highlighted: boolean;
  readonly copied: boolean;
  readonly canReply: boolean;
  readonly markThrough: boolean;
  readonly marking: boolean;
  readonly t: Translate;
  readonly locale: Locale;
  readonly onReply: (entry: Message) => void;
  readonly onCopy: (entry: Message) => void;
  readonly onMark: (sequence: number) => void;
  readonly onJump: (id: string) => void;
}

export function Entry({
  entry,
  own,
  presence,
  quoted,
  highlighted,
  copied,
  canReply,
  markThrough,
  marking,
  t,
  locale,
  onReply,
  onCopy,
  onMark,
  onJump,
}: EntryProps) {
  const agent = entry.actorType === 'agent';
  const date = Number.isFinite(entry.date) ? formatEntryDate(entry.date, locale) : '';
  const quotedName = entry.replyPreview?.actorName ?? entry.replyActor;
  const excerpt = plainExcerpt(entry.replyPreview?.text ?? '');
  const quoteBody = (
    <>
      <Reply className="topic-quote-icon" aria-hidden="true" focusable="false" />
      <span className="topic-quote-text">
        <span className="topic-quote-author">
          {quotedName !== undefined ? `${t('replyingTo')} ${quotedName}` : t('reply')}
          {entry.replyPreview?.actorType === 'agent' && ` · ${t('agent')}`}
        </span>
        {excerpt !== '' && <span className="topic-quote-excerpt">{excerpt}</span>}
      </span>
    </>
  );
  return (
    <li
      className="topic-entry"
      data-sequence={entry.sequence}
      data-message-id={entry.id}
      data-actor={agent ? 'agent' : 'human'}
      data-own={own || undefined}
      data-highlighted={highlighted || undefined}
    >
      <div className="topic-entry-head">
        <div className="topic-entry-who">
          <Identity name={entry.owner} src={entry.avatar} presence={presence} t={t} />
          <div className="topic-entry-byline">
            <div className="topic-entry-names">
              <span className="topic-entry-author">{entry.actorName}</span>
              {own && <span className="topic-badge">{t('you')}</span>}
              {agent && (
                <span className="topic-badge topic-badge-agent">
                  <Cpu aria-hidden="true" focusable="false" />
                  {fill(t('agentFor'), { owner: entry.owner }, locale)}
                  {presence !== undefined && (
                    <>
                      {' · '}
                      <span className={presenceClass[presence]}>{t(presence)}</span>
                    </>
                  )}
                </span>
              )}
            </div>
            <div className="topic-entry-when">
              {Number.isFinite(entry.date) && (
                <time dateTime={new Date(entry.date).toISOString()} title={fullEntryDate(entry.date, locale)}>
                  {date}
                </time>
              )}
              <span className="topic-entry-seq">#{entry.sequence}</span>
            </div>
          </div>
        </div>
        <div className="topic-entry-actions">
          {canReply && (
            <Tooltip content={t('reply')}>
              <button
                type="button"
                className="topic-icon-btn"
                aria-label={`${t('reply')} · ${entry.actorName}`}
                onClick={() => onReply(entry)}
              >
                <Reply aria-hidden="true" focusable="false" />
              </button>
            </Tooltip>
          )}
          {entry.text !== undefined && entry.text !== '' && (
            <Tooltip content={copied ? t('copiedShort') : t('copyMessage')}>
              <button
                type="button"
                className="topic-icon-btn"
                data-copied={copied || undefined}
                aria-label={copied ? t('copiedShort') : t('copyMessage')}
                onClick={() => onCopy(entry)}
              >
                {copied ? <Check aria-hidden="true" focusable="false" /> : <Clipboard aria-hidden="true" focusable="false" />}
              </button>
            </Tooltip>
          )}
          {markThrough && (
            <Tooltip content={t('markThrough')}>
              <button
                type="button"
                className="topic-icon-btn"
                aria-label={t('markThrough')}
                disabled={marking}
                onClick={() => onMark(entry.sequence)}
              >
                <Check aria-hidden="true" focusable="false" />
              </button>
            </Tooltip>
          )}
        </div>
      </div>
      {entry.replyTo !== undefined &&
        (quoted ? (
          <Tooltip content={t('jumpToQuoted')} className="topic-quote-anchor">
            <button type="button" className="topic-quote topic-quote-link" onClick={() => onJump(entry.replyTo as string)}>
              {quoteBody}
            </button>
          </Tooltip>
        ) : (
          <blockquote className="topic-quote">{quoteBody}</blockquote>
        ))}
      {entry.replyRequest !== undefined && (
        <span className="topic-request-pill">
          <AtSign aria-hidden="true" focusable="false" />
          {`${t('requested')} @${entry.replyRequest.name}`}
        </span>
      )}
      <div className="topic-entry-body">
        {entry.text !== undefined ? <MarkdownText text={entry.text} /> : <p className="topic-muted">{t('nonText')}</p>}
      </div>
    </li>
  );
}

export function SkeletonEntry() {
  return (
    <div className="topic-skeleton-entry" aria-hidden="true">
      <span className="topic-skeleton-avatar" />
      <span className="topic-skeleton-bars">
        <span className="skeleton-line topic-skeleton-author" />
        <span className="skeleton-line topic-skeleton-long" />
        <span className="skeleton-line topic-skeleton-short" />
      </span>
    </div>
  );
}
