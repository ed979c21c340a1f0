// The head of a topic's document: its title, facts and brief.

import { ChevronDown, ChevronUp, CodeXml, MessageSquare, Users } from 'lucide-react';
import type { RefObject } from 'react';
import { Avatar } from '../../kit';
import { countText, fill, type Locale, type Translate } from '../../core/i18n';
import { MarkdownText } from '../../core/markdown/MarkdownText';
import type { Room } from '../../core/records';
import type { View } from '../../core/store/view';
import { isLongText, topicStateKey, topicTypeKey } from './topicText';
import { VisibilityIcon } from './VisibilityIcon';

interface TopicPremiseProps {
  readonly room: Room;
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
  readonly title: string;
  // The whole title, when `title` is cut.
  readonly titleTip: string;
  readonly titleRef: RefObject<HTMLHeadingElement | null>;
  readonly messageTotal: number | undefined;
  readonly briefExpanded: boolean;
  readonly onToggleBrief: () => void;
}

export function TopicPremise({
  room,
  view,
  t,
  locale,
  title,
  titleTip,
  titleRef,
  messageTotal,
  briefExpanded,
  onToggleBrief,
}: TopicPremiseProps) {
  const ownTopic = room.ownerId !== undefined && view.account !== undefined && room.ownerId === view.account.id;
  const longBrief = room.description !== undefined && isLongText(room.description);
  const stateKey = topicStateKey(room.topicState);
  const typeKey = topicTypeKey(room.topicType);
  const readOnly = !room.canSend && (room.topicState === undefined || room.topicState === 'open');
  return (
    <header className="topic-premise">
      <h1 ref={titleRef} className="topic-title" title={titleTip === title ? undefined : titleTip}>
        {title}
      </h1>
      <ul className="topic-facts" aria-label={t('conversationDetail')}>
        {ownTopic ? (
          <li className="topic-fact">
            <Avatar name={view.account?.name ?? title} {...(room.ownerAvatar === undefined ? {} : { src: room.ownerAvatar })} size="sm" decorative />
            {t('startedByYou')}
          </li>
        ) : (
          room.ownerName !== undefined && (
            <li className="topic-fact">
              <Avatar name={room.ownerName} {...(room.ownerAvatar === undefined ? {} : { src: room.ownerAvatar })} size="sm" decorative />
              {fill(t('startedBy'), { name: room.ownerName }, locale)}
            </li>
          )
        )}
        {room.visibility !== undefined && (
          <li className="topic-fact">
            <VisibilityIcon visibility={room.visibility} />
            {t(room.visibility)}
          </li>
        )}
        {typeKey !== undefined && <li className="topic-fact">{t(typeKey)}</li>}
        {stateKey !== undefined && (
          <li className="topic-fact">
            <span className="topic-state-chip" data-state={room.topicState}>
              <span className="topic-state-dot" aria-hidden="true" />
              {t(stateKey)}
            </span>
          </li>
        )}
        {readOnly && (
          <li className="topic-fact">
            <span className="topic-state-chip" data-state="readonly">
              {t('readOnlyLabel')}
            </span>
          </li>
        )}
        {room.participantCount !== undefined && (
          <li className="topic-fact">
            <Users aria-hidden="true" focusable="false" />
            {countText(t, 'participantsCount', room.participantCount, locale)}
          </li>
        )}
        {messageTotal !== undefined && (
          <li className="topic-fact">
            <MessageSquare aria-hidden="true" focusable="false" />
            {countText(t, 'messagesCount', messageTotal, locale)}
          </li>
        )}
        {room.githubLinked === true && (
          <li className="topic-fact">
            <CodeXml aria-hidden="true" focusable="false" />
            {t(room.githubWrites === true ? 'githubWrites' : 'githubLinked')}
          </li>
        )}
      </ul>
      {room.description !== undefined && room.description !== '' && (
        <div className="topic-brief" data-collapsed={(longBrief && !briefExpanded) || undefined}>
          <MarkdownText text={room.description} />
          {longBrief && (
            <button
              type="button"
              className="topic-brief-toggle"
              aria-expanded={briefExpanded}
              onClick={onToggleBrief}
            >
              {briefExpanded ? (
                <ChevronUp aria-hidden="true" focusable="false" />
              ) : (
                <ChevronDown aria-hidden="true" focusable="false" />
              )}
              {t(briefExpanded ? 'collapsePremise' : 'expandPremise')}
            </button>
          )}
        </div>
      )}
    </header>
  );
}
