import { Check, Reply } from 'lucide-react';
import { Identity } from '../core/pieces';
import { formatMessageDate, type Locale, type Translate } from '../core/i18n';
import { MarkdownText } from '../core/markdown/MarkdownText';
import type { Message, Presence } from '../core/records';
import type { ReplyQuote } from '../core/store/draft';
import { IconButton, Text } from '../kit';

export interface TimelineRowProps {
  readonly message: Message;
  readonly presence: Presence | undefined;
  readonly own: boolean;
  readonly t: Translate;
  readonly locale: Locale;
  // Given while replying is possible.
  readonly onReply: ((message: Message, preview: ReplyQuote) => void) | undefined;
  // Given while the row can be marked read through.
  readonly onMarkThrough: ((sequence: number) => void) | undefined;
  readonly marking: boolean;
}

const replyPreviewUnits = 160;

export function TimelineRow({ message, presence, own, t, locale, onReply, onMarkThrough, marking }: TimelineRowProps) {
  const agent = message.actorType === 'agent';
  const dated = Number.isFinite(message.date);
  return (
    <li
      className="message-row"
      data-sequence={message.sequence}
      data-reply={message.quote || message.replyTo !== undefined}
      data-own={own}
    >
      <Identity name={message.owner} src={message.avatar} presence={presence} t={t} />
      <div className="message-content">
        <div className="message-meta">
          <Text size="sm" weight="semibold" className="message-actor">
            {message.actorName}
          </Text>
          {agent && <span className="message-tag">{t('agent')}</span>}
          {message.quote && message.replyTo === undefined && (
            <span role="img" aria-label={t('response')} className="message-response">
              <Reply aria-hidden="true" focusable="false" />
            </span>
          )}
          {dated && (
            <time className="message-time" dateTime={new Date(message.date).toISOString()}>
              {formatMessageDate(message.date, locale)}
            </time>
          )}
          {onReply !== undefined && (
            <IconButton
              size="sm"
              variant="ghost"
              className="message-reply-button"
              label={`${t('reply')} · ${message.actorName}`}
              tooltip={t('reply')}
              icon={<Reply />}
              onClick={() => {
                const actor = message.actorName;
                const preview: ReplyQuote =
                  message.text === undefined
                    ? ({ actor } as ReplyQuote)
                    : { actor, text: message.text.slice(0, replyPreviewUnits) };
                onReply(message, preview);
              }}
            />
          )}
        </div>
        {message.replyTo !== undefined && (
          <blockquote className="message-reply">
            <Text size="sm" tone="secondary">
              {message.replyActor === undefined ? t('reply') : `${t('replyingTo')} ${message.replyActor}`}
            </Text>
          </blockquote>
        )}
        {message.replyRequest !== undefined && (
          <Text as="p" size="xs" tone="secondary" className="message-request">
            {`${t('requested')} @${message.replyRequest.name}`}
          </Text>
        )}
        {message.text === undefined ? (
          <Text as="p" size="sm" tone="secondary" className="message-nontext">
            {t('nonText')}
          </Text>
        ) : (
          <div className="message-text">
            <MarkdownText text={message.text} />
          </div>
        )}
      </div>
      {onMarkThrough !== undefined && (
        <IconButton
          size="sm"
          variant="ghost"
          className="message-actions message-read"
          label={t('markThrough')}
          icon={<Check />}
          disabled={marking}
          onClick={() => onMarkThrough(message.sequence)}
        />
      )}
    </li>
  );
}
