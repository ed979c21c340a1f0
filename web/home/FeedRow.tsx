import { Bell, ChevronRight, Code, EyeOff, Globe, Layers, Lock, MessageSquare } from 'lucide-react';
import { roomTitle, roomTitleTip } from '../core/pieces';
import { activityTime, countText, type Locale, type Translate } from '../core/i18n';
import type { Room } from '../core/records';
import { plainExcerpt } from '../core/markdown/plainExcerpt';
import { cappedCount, topicStateKey, topicTypeKey } from './dashboardModel';

function Glyph({ room }: { readonly room: Room }) {
  if (room.kind === 'dm') return room.system ? <Bell /> : <MessageSquare />;
  switch (room.visibility) {
    case 'public':
      return <Globe />;
    case 'private':
      return <Lock />;
    case 'unlisted':
      return <EyeOff />;
    default:
      return <Layers />;
  }
}

function subLine(room: Room, t: Translate, locale: Locale): string {
  const excerpt = room.kind === 'topic' ? plainExcerpt(room.description ?? '') : '';
  if (excerpt !== '') return excerpt;
  if (room.kind === 'dm') return t(room.system ? 'systemCategory' : 'overviewDmTag');
  const typeKey = topicTypeKey(room.topicType);
  const parts = [
    room.visibility === undefined ? '' : t(room.visibility),
    typeKey === undefined ? '' : t(typeKey),
    room.participantCount === undefined
      ? ''
      : countText(t, 'participantsCount', room.participantCount, locale),
  ];
  return parts.filter((part) => part !== '').join(' · ');
}

export interface FeedRowProps {
  readonly room: Room;
  readonly t: Translate;
  readonly locale: Locale;
  readonly onOpen: (room: Room) => void;
}

// One recent conversation; the whole row opens it.
export function FeedRow({ room, t, locale, onOpen }: FeedRowProps) {
  const unread = room.unread > 0;
  const stateKey = room.topicState !== undefined && room.topicState !== 'open' ? topicStateKey(room.topicState) : undefined;
  return (
    <li>
      <button
        type="button"
        className="feed-row"
        data-unread={unread ? 'true' : undefined}
        onClick={() => onOpen(room)}
      >
        <span className="feed-glyph" aria-hidden="true">
          <Glyph room={room} />
        </span>
        <span className="feed-main">
          <span className="feed-top">
            <span className="feed-title" title={roomTitleTip(room, t)}>
              {roomTitle(room, t)}
            </span>
            {unread && (
              <span className="topic-unread-pill" role="img" aria-label={`${room.unread} ${t('unread')}`}>
                {cappedCount(room.unread, locale)}
              </span>
            )}
            {room.activity > 0 && (
              <time className="feed-time" dateTime={new Date(room.activity).toISOString()}>
                {activityTime(room.activity, locale)}
              </time>
            )}
            <ChevronRight className="feed-chevron" aria-hidden="true" />
          </span>
          <span className="feed-sub">
            <span className="feed-excerpt">{subLine(room, t, locale)}</span>
            {stateKey !== undefined && room.kind === 'topic' && (
              <span className="topic-state-chip" data-state={room.topicState}>
                {t(stateKey)}
              </span>
            )}
            {room.kind === 'topic' && room.githubLinked === true && (
              <span className="feed-tag">
                <Code aria-hidden="true" />
                GitHub
              </span>
            )}
          </span>
        </span>
      </button>
    </li>
  );
}
