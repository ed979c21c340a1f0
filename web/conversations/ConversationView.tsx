import { ArrowDown, ArrowLeft, Check, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ActionButton, EmptyPane, Identity, roomTitle, roomTitleTip, StatusNotice, UnreadBadge } from '../core/pieces';
import type { Locale, Translate } from '../core/i18n';
import type { Message, Room } from '../core/records';
import type { DesktopStore } from '../core/store/DesktopStore';
import { activePreparations, emptyDraft, type ReplyQuote } from '../core/store/draft';
import type { View } from '../core/store/view';
import { Heading, IconButton } from '../kit';
import { MessageComposer } from './composer/MessageComposer';
import { authorPresence, roomAgentPresence } from './presence';
import { useScrollAnchor } from './scrollAnchor';
import { TimelineRow } from './TimelineRow';
import { TypingIndicator } from './TypingIndicator';
import { visibleSequence } from './visibleSequence';

export interface ConversationViewProps {
  readonly room: Room;
  readonly desktop: DesktopStore;
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
  readonly onBack: () => void;
}

export const preparationsPoll = 2_000;
// Any overlap counts: a row reports as soon as a sliver of it enters or leaves.
const anyOverlap = 2 ** -52;

const emptyRows: readonly Message[] = [];

export function ConversationView({ room, desktop, view, t, locale, onBack }: ConversationViewProps) {
  const [notice, setNotice] = useState<'' | 'markFailed'>('');
  const [marking, setMarking] = useState(false);
  const [visible, setVisible] = useState(0);
  const inFlight = useRef(false);
  const alive = useRef(true);
  const timeline = useRef<HTMLOListElement>(null);
  // The timeline is its own scroller.
  const anchor = useScrollAnchor(timeline, timeline, { followAtStart: true, endDistance: 2 });
  const latestRoom = useRef(room);
  latestRoom.current = room;

  const history = view.histories.get(room.id);
  const rows = history?.rows ?? emptyRows;
  const draft = view.drafts.get(room.id) ?? emptyDraft;
  const title = roomTitle(room, t);
  const presence = roomAgentPresence(room, view);
  const account = view.account;
  const lastRow = rows[rows.length - 1];
  const lastSequence = lastRow === undefined ? 0 : lastRow.sequence;

  // A failed mark says nothing true once the room has nothing unread, whoever read it.
  useEffect(() => {
    if (room.unread === 0) setNotice('');
  }, [room.unread]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Follow the rows: to the end while stuck, else the reader's rows stay put; the visible
  // sequence stays current through intersection and size reports rather than on every scroll.
  useLayoutEffect(() => {
    const list = timeline.current;
    if (list === null) {
      setVisible(0);
      return undefined;
    }
    const settle = () => {
      anchor.settle();
      setVisible(visibleSequence(list));
    };
    settle();
    const intersections =
      typeof IntersectionObserver === 'function'
        ? new IntersectionObserver(() => setVisible(visibleSequence(list)), { root: list, threshold: anyOverlap })
        : undefined;
    if (intersections !== undefined) {
      for (const row of Array.from(list.children)) {
        if (row.hasAttribute('data-sequence')) intersections.observe(row);
      }
    }
    // Rows change height too (fonts and math arriving late): the reader's rows stay put.
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(settle) : undefined;
    sizes?.observe(list);
    if (sizes !== undefined) {
      for (const row of Array.from(list.children)) sizes.observe(row, { box: 'border-box' });
    }
    return () => {
      intersections?.disconnect();
      sizes?.disconnect();
    };
  }, [rows, anchor]);

  // Ask who is preparing a reply now and every 2 s after each answer; a hidden document
  // keeps the rhythm without asking.
  useEffect(() => {
    if (room.system) return undefined;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      if (typeof document === 'undefined' || !document.hidden) {
        try {
          await desktop.refreshPreparations(latestRoom.current);
        } catch {
          // The store reports its own failures; the poll keeps going.
        }
      }
      if (live) timer = setTimeout(() => void tick(), preparationsPoll);
    };
    void tick();
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [desktop, room.id, room.revision, room.conversation, room.system]);

  const mark = useCallback(
    (sequence?: number) => {
      const current = latestRoom.current;
      if (inFlight.current || current.unread === 0) return;
      const target = visibleSequence(timeline.current, sequence);
      if (target <= current.readThrough) return;
      inFlight.current = true;
      setMarking(true);
      void desktop
        .markRead(current, target)
        .catch(() => false)
        .then((done) => {
          if (!alive.current) return;
          setNotice(done ? '' : 'markFailed');
          inFlight.current = false;
          setMarking(false);
        });
    },
    [desktop],
  );

  const jumpLatest = () => {
    const list = timeline.current;
    anchor.stuck.current = true;
    if (list === null) return;
    anchor.settle();
    setVisible(visibleSequence(list));
    list.focus({ preventScroll: true });
  };

  const onScroll = () => anchor.keep();

  const canReply = room.canSend && draft.phase === 'ready' && room.agent !== undefined;
  const reply = (message: Message, preview: ReplyQuote) =>
    desktop.editDraft(room, { reply: message.id, replyPreview: preview });

  const typing: string[] = [];
  for (const preparation of activePreparations(room, rows, view.preparations, view.devices)) {
    if (view.removed.has(preparation.agent)) continue;
    if (!typing.includes(preparation.name)) typing.push(preparation.name);
  }

  const own = room.agent !== undefined && account !== undefined && room.user === account.id;
  const agentRoom = room.agent !== undefined && !room.system;
  const read = history !== undefined;

  return (
    <div className="conversation">
      <header className="conversation-header">
        <IconButton className="conversation-back" tooltip={false} label={t('backToDMs')} icon={<ArrowLeft />} onClick={onBack} />
        {agentRoom && (
          <Identity
            name={own ? account.name : room.name}
            src={own ? account.avatar : room.avatar}
            presence={presence}
            t={t}
          />
        )}
        <div className="conversation-title">
          <Heading level={2} visualLevel={3} className="conversation-heading" title={roomTitleTip(room, t)}>
            {title}
          </Heading>
          {agentRoom && <span className="message-tag">{t('agent')}</span>}
          {!room.canSend && <span className="read-only-tag">{t('readOnlyLabel')}</span>}
          <TypingIndicator names={typing} t={t} locale={locale} />
        </div>
        <div className="conversation-actions">
          <UnreadBadge count={room.unread} t={t} />
          {room.unread > 0 && (
            <ActionButton
              labeled
              label={t('markRead')}
              icon={<Check />}
              disabled={!(visible > room.readThrough)}
              busy={marking}
              onClick={() => mark()}
            />
          )}
          {lastSequence > visible && (
            <IconButton label={t('jumpLatest')} icon={<ArrowDown />} onClick={jumpLatest} />
          )}
        </div>
      </header>
      {notice !== '' && (
        <div className="conversation-notice">
          <StatusNotice>{t(notice)}</StatusNotice>
        </div>
      )}
      {rows.length > 0 ? (
        <ol ref={timeline} className="timeline" aria-label={title} tabIndex={0} onScroll={onScroll}>
          {rows.map((message) => (
            <TimelineRow
              key={message.id}
              message={message}
              presence={authorPresence(message, room, view, history)}
              own={account !== undefined && message.actor === account.id}
              t={t}
              locale={locale}
              onReply={canReply ? reply : undefined}
              onMarkThrough={room.unread > 0 && message.sequence > room.readThrough ? mark : undefined}
              marking={marking}
            />
          ))}
        </ol>
      ) : (
        <div className="timeline-empty">
          <EmptyPane
            title={t(read ? 'noMessages' : 'fetchingHistory')}
            description={t(read ? (room.canSend ? 'startConversationHelp' : 'emptyReadOnlyHelp') : 'historyRecovery')}
          >
            {!read && (
              <ActionButton
                labeled
                label={t('retry')}
                icon={<RefreshCw />}
                busy={view.syncing}
                onClick={() => void desktop.refresh(true)}
              />
            )}
          </EmptyPane>
        </div>
      )}
      <MessageComposer room={room} desktop={desktop} t={t} locale={locale} draft={draft} timeline={rows} />
    </div>
  );
}
