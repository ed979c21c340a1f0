import { ArrowDown, ArrowLeft, ArrowUp, Check, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Tooltip } from '../../kit';
import { countText, fill, type Locale, type Translate } from '../../core/i18n';
import { copyText, roomTitle, roomTitleTip, StatusNotice } from '../../core/pieces';
import type { Message, Room } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import { activePreparations, emptyDraft } from '../../core/store/draft';
import type { View } from '../../core/store/view';
import { TopicComposer } from '../composer';
import '../../styles/controls.css';
import '../../styles/topics.css';
import '../../styles/topicDocument.css';
import '../../styles/topicDiscussion.css';
import { InboxSourcePanel } from './InboxSourcePanel';
import { PreparingPill } from './PreparingPill';
import { capCount } from './topicText';
import { useScrollAnchor } from '../scrollAnchor';
import { visibleSequence } from '../visibleSequence';
import { agentPresence, Entry, SkeletonEntry } from './TopicEntry';
import { TopicPremise } from './TopicPremise';

export interface TopicDocumentProps {
  readonly room: Room;
  readonly desktop: DesktopStore;
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
  readonly onBack: () => void;
}

const anyOverlap = 2 ** -52;
const stickDistance = 8;
const highlightMs = 1600;
const copiedMs = 1500;
const pollMs = 2000;

function scrollToTop(element: HTMLElement, top: number) {
  if (typeof element.scrollTo === 'function') element.scrollTo({ top, behavior: 'smooth' });
  else element.scrollTop = top;
}

function entryElement(list: HTMLElement | null, id: string): HTMLElement | undefined {
  if (list === null) return undefined;
  return (Array.from(list.children) as HTMLElement[]).find((child) => child.dataset.messageId === id);
}

function nextFrame(run: () => void): () => void {
  const id = requestAnimationFrame(run);
  return () => cancelAnimationFrame(id);
}

export function TopicDocument({ room, desktop, view, t, locale, onBack }: TopicDocumentProps) {
  // A catalogue key, so the banner follows a language change.
  const [notice, setNotice] = useState<'' | 'markFailed'>('');
  const [marking, setMarking] = useState(false);
  const [visible, setVisible] = useState(0);
  const [titleHidden, setTitleHidden] = useState(false);
  const [briefExpanded, setBriefExpanded] = useState(false);
  const [highlighted, setHighlighted] = useState<string | undefined>();
  const [copied, setCopied] = useState<string | undefined>();

  const scrollerRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLOListElement>(null);
  const titleRef = useRef<HTMLHeadingElement>(null);
  const ruleRef = useRef<HTMLLIElement>(null);
  const inFlight = useRef(false);
  const alive = useRef(true);
  const highlightTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const handledSource = useRef<object | undefined>(undefined);
  const anchor = useScrollAnchor(scrollerRef, listRef, { followAtStart: false, endDistance: stickDistance });
  const stick = anchor.stuck;
  const roomRef = useRef(room);
  roomRef.current = room;

  const title = roomTitle(room, t);
  const history = view.histories.get(room.id);
  const entries = history?.rows;
  const rows = useMemo(() => entries ?? [], [entries]);
  const draft = view.drafts.get(room.id) ?? emptyDraft;
  const canReply = room.canSend && draft.phase === 'ready';
  const source = view.inboxSource !== undefined && view.inboxSource.topic === room.id ? view.inboxSource : undefined;
  const sourceInView = source !== undefined && rows.some((row) => row.id === source.id);
  const last = rows.length > 0 ? (rows[rows.length - 1] as Message).sequence : 0;
  const markAllowed = room.unread > 0 && visible > room.readThrough && !marking;

  const firstUnread = useMemo(() => {
    if (!(room.unread > 0) || !(room.readThrough > 0)) return undefined;
    return rows.find((row) => row.sequence > room.readThrough)?.sequence;
  }, [room.unread, room.readThrough, rows]);

  const preparing = useMemo(() => {
    const active = activePreparations(room, rows, view.preparations, view.devices).filter(
      (preparation) => !view.removed.has(preparation.agent),
    );
    const byMessage = new Map<string, string[]>();
    for (const preparation of active) {
      const names = byMessage.get(preparation.message) ?? [];
      if (!names.includes(preparation.name)) names.push(preparation.name);
      byMessage.set(preparation.message, names);
    }
    return byMessage;
  }, [room, rows, view.preparations, view.devices, view.removed]);

  const recompute = useCallback(() => {
    setVisible(visibleSequence(listRef.current, undefined, scrollerRef.current));
  }, []);

  const follow = useCallback(() => {
    anchor.settle();
    recompute();
  }, [anchor, recompute]);

  // The brief opens and closes below where the reader looks; what stays in view is kept
  // from here, so the next list of entries does not undo the change.
  useLayoutEffect(() => anchor.hold(), [briefExpanded, anchor]);
  const toggleBrief = useCallback(() => setBriefExpanded((open) => !open), []);

  // A failed mark says nothing true once the room has nothing unread, whoever read it.
  useEffect(() => {
    if (room.unread === 0) setNotice('');
  }, [room.unread]);

  useEffect(
    () => () => {
      alive.current = false;
      clearTimeout(highlightTimer.current);
      clearTimeout(copiedTimer.current);
    },
    [],
  );

  // Visible sequence and scroll position, after every new list of entries, before painting.
  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    if (scroller === null) {
      setVisible(0);
      return undefined;
    }
    follow();
    const observers: { disconnect(): void }[] = [];
    const list = listRef.current;
    if (list !== null && typeof IntersectionObserver === 'function') {
      const watcher = new IntersectionObserver(recompute, { root: scroller, threshold: anyOverlap });
      for (const child of Array.from(list.children)) {
        if ((child as HTMLElement).dataset.sequence !== undefined) watcher.observe(child);
      }
      observers.push(watcher);
    }
    if (typeof ResizeObserver === 'function') {
      const sizes = new ResizeObserver(follow);
      sizes.observe(scroller);
      if (list !== null) sizes.observe(list);
      observers.push(sizes);
    }
    return () => {
      for (const observer of observers) observer.disconnect();
    };
  }, [rows, follow, recompute]);

  // The crumb shows while the premise title is scrolled out of view.
  useEffect(() => {
    const scroller = scrollerRef.current;
    const heading = titleRef.current;
    if (scroller === null || heading === null || typeof IntersectionObserver !== 'function') return undefined;
    const watcher = new IntersectionObserver(
      (reports) => {
        const report = reports[reports.length - 1];
        if (report !== undefined) setTitleHidden(!report.isIntersecting);
      },
      { root: scroller, threshold: 0 },
    );
    watcher.observe(heading);
    return () => watcher.disconnect();
  }, []);

  // Agents preparing a reply, while the topic is open; the next tick waits for the last one.
  useEffect(() => {
    if (room.topicState !== 'open') return undefined;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      if (document.visibilityState !== 'hidden') {
        try {
          await desktop.refreshPreparations(roomRef.current);
        } catch {
          // The store reports its own failures; the poll goes on.
        }
      }
      if (!stopped) timer = setTimeout(() => void tick(), pollMs);
    };
    void tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [desktop, room.id, room.revision, room.conversation, room.topicState]);

  const onScroll = () => {
    const scroller = scrollerRef.current;
    if (scroller === null) return;
    anchor.keep();
    recompute();
  };

  const mark = async (sequence?: number) => {
    if (inFlight.current || room.unread === 0) return;
    const target = visibleSequence(listRef.current, sequence, scrollerRef.current);
    if (!(target > room.readThrough)) return;
    inFlight.current = true;
    setMarking(true);
    try {
      const done = await desktop.markRead(room, target);
      if (alive.current) setNotice(done ? '' : 'markFailed');
    } finally {
      inFlight.current = false;
      if (alive.current) setMarking(false);
    }
  };

  const jumpLatest = () => {
    anchor.toEnd();
    nextFrame(recompute);
  };

  const jumpTop = () => {
    const scroller = scrollerRef.current;
    if (scroller === null) return;
    stick.current = false;
    scrollToTop(scroller, 0);
  };

  // Entries can arrive while the scroll runs: the anchor aims at the first unread entry,
  // with the divider above it at the top.
  const jumpUnread = () => {
    const entry =
      firstUnread === undefined
        ? null
        : (listRef.current?.querySelector<HTMLElement>(`[data-sequence="${firstUnread}"]`) ?? null);
    if (entry === null) {
      jumpLatest();
      return;
    }
    anchor.aim(entry, 'start', ruleRef.current ?? entry);
    nextFrame(recompute);
  };

  // The history can still arrive while the scroll runs: the anchor aims at the entry.
  const jumpTo = useCallback(
    (id: string) => {
      const element = entryElement(listRef.current, id);
      if (element === undefined) return;
      anchor.aim(element, 'center');
      setHighlighted(id);
      clearTimeout(highlightTimer.current);
      highlightTimer.current = setTimeout(() => {
        setHighlighted((current) => (current === id ? undefined : current));
      }, highlightMs);
    },
    [anchor],
  );

  useEffect(() => {
    if (source === undefined || source.state !== 'ready' || !sourceInView || handledSource.current === source) {
      return undefined;
    }
    handledSource.current = source;
    return nextFrame(() => jumpTo(source.id));
  }, [source, sourceInView, jumpTo]);

  const copy = async (entry: Message) => {
    if (entry.text === undefined || entry.text === '') return;
    if (!(await copyText(entry.text)) || !alive.current) return;
    setCopied(entry.id);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => {
      setCopied((current) => (current === entry.id ? undefined : current));
    }, copiedMs);
  };

  const reply = (entry: Message) => {
    desktop.editDraft(room, {
      reply: entry.id,
      replyPreview: { actor: entry.actorName, text: (entry.text ?? '').slice(0, 160) },
    });
  };

  const shownIds = useMemo(() => new Set(rows.map((row) => row.id)), [rows]);

  // The list's count can lag behind the rows the stream already shows (a post just made or
  // read before the list): the header and the stream then both say what is shown.
  const messageTotal = room.messageCount === undefined ? undefined : Math.max(room.messageCount, rows.length);
  let streamCount = '';
  if (messageTotal !== undefined && messageTotal > rows.length && rows.length > 0) {
    streamCount = fill(t('latestWindowNote'), { shown: rows.length, total: messageTotal }, locale);
  } else if (rows.length > 0) {
    streamCount = countText(t, 'messagesCount', rows.length, locale);
  }

  let stream: ReactNode;
  if (history !== undefined && rows.length > 0) {
    stream = (
      <ol ref={listRef} className="topic-stream" aria-label={title}>
        {rows.flatMap((entry) => {
          const items: ReactNode[] = [];
          if (entry.sequence === firstUnread) {
            items.push(
              <li
                key="unread-rule"
                ref={ruleRef}
                className="topic-unread-rule"
                role="separator"
                aria-label={t('unreadDivider')}
              >
                <span>{t('unreadDivider')}</span>
              </li>,
            );
          }
          items.push(
            <Entry
              key={entry.id}
              entry={entry}
              own={entry.actorType === 'human' && entry.actor !== undefined && entry.actor === view.account?.id}
              presence={agentPresence(entry, view, history.presence)}
              quoted={entry.replyTo !== undefined && shownIds.has(entry.replyTo)}
              highlighted={highlighted === entry.id}
              copied={copied === entry.id}
              canReply={canReply}
              markThrough={room.unread > 0 && entry.sequence > room.readThrough}
              marking={marking}
              t={t}
              locale={locale}
              onReply={reply}
              onCopy={(target) => void copy(target)}
              onMark={(sequence) => void mark(sequence)}
              onJump={jumpTo}
            />,
          );
          const names = preparing.get(entry.id);
          if (names !== undefined) {
            items.push(
              <li key={`${entry.id} preparing`} className="topic-prep-item">
                <PreparingPill names={names} t={t} locale={locale} />
              </li>,
            );
          }
          return items;
        })}
      </ol>
    );
  } else if (history !== undefined) {
    stream = (
      <section className="topic-stream-status">
        <p className="topic-status-title">{t('noMessages')}</p>
        <p className="topic-muted">{t(room.canSend ? 'startConversationHelp' : 'emptyReadOnlyHelp')}</p>
      </section>
    );
  } else {
    stream = (
      <section className="topic-stream-status topic-stream-loading">
        <SkeletonEntry />
        <SkeletonEntry />
        <p className="topic-muted">
          {t('fetchingHistory')}
          {' · '}
          {t('historyRecovery')}
        </p>
        <button
          type="button"
          className="topic-btn topic-btn-secondary"
          disabled={view.syncing}
          onClick={() => void desktop.refresh(true)}
        >
          <RefreshCw aria-hidden="true" focusable="false" />
          {t('retry')}
        </button>
      </section>
    );
  }

  const unreadLabel = `${room.unread} ${t('unread')}`;

  return (
    <div className="topic-doc">
      <div className="topic-bar">
        <div className="topic-bar-start">
          <button type="button" className="topic-btn topic-btn-ghost topic-back-only" onClick={onBack}>
            <ArrowLeft aria-hidden="true" focusable="false" />
            {t('backToTopics')}
          </button>
          {titleHidden && (
            <Tooltip content={t('scrollToTop')} className="topic-crumb-anchor">
              <button type="button" className="topic-crumb" onClick={jumpTop}>
                <ArrowUp aria-hidden="true" focusable="false" />
                <span className="topic-crumb-text">{title}</span>
              </button>
            </Tooltip>
          )}
        </div>
        <div className="topic-bar-end">
          {room.unread > 0 && (
            <Tooltip content={t('jumpUnread')}>
              <button
                type="button"
                className="topic-bar-unread"
                aria-label={`${unreadLabel} · ${t('jumpUnread')}`}
                onClick={jumpUnread}
              >
                {capCount(room.unread)}
                <span className="topic-narrow-hide"> {t('unread')}</span>
              </button>
            </Tooltip>
          )}
          {room.unread > 0 && (
            <button
              type="button"
              className="topic-btn topic-btn-secondary"
              disabled={!markAllowed}
              onClick={() => void mark()}
            >
              <Check aria-hidden="true" focusable="false" />
              {t('markRead')}
            </button>
          )}
          {last > visible && (
            <Tooltip content={t('jumpLatest')}>
              <button type="button" className="topic-btn topic-btn-ghost" aria-label={t('jumpLatest')} onClick={jumpLatest}>
                <ArrowDown aria-hidden="true" focusable="false" />
                <span className="topic-narrow-hide">{t('latestShort')}</span>
              </button>
            </Tooltip>
          )}
        </div>
      </div>
      {notice !== '' && (
        <div className="topic-banner">
          <StatusNotice>{t(notice)}</StatusNotice>
        </div>
      )}
      <div
        ref={scrollerRef}
        className="topic-scroll"
        role="group"
        tabIndex={0}
        aria-label={title}
        onScroll={onScroll}
        onWheel={anchor.release}
        onPointerDown={anchor.release}
        onKeyDown={anchor.release}
        onTouchStart={anchor.release}
      >
        <div className="topic-column">
          <TopicPremise
            room={room}
            view={view}
            t={t}
            locale={locale}
            title={title}
            titleTip={roomTitleTip(room, t)}
            titleRef={titleRef}
            messageTotal={messageTotal}
            briefExpanded={briefExpanded}
            onToggleBrief={toggleBrief}
          />
          <section className="topic-discussion" aria-label={t('discussionSection')}>
            <div className="topic-stream-head">
              <span className="topic-section-label">{t('discussionSection')}</span>
              {streamCount !== '' && <span className="topic-stream-count">{streamCount}</span>}
            </div>
            {source !== undefined && (source.state !== 'ready' || (history !== undefined && !sourceInView)) && (
              <InboxSourcePanel source={source} desktop={desktop} t={t} room={room} view={view} canReply={canReply} />
            )}
            {stream}
          </section>
        </div>
      </div>
      <TopicComposer
        room={room}
        desktop={desktop}
        t={t}
        locale={locale}
        draft={draft}
        timeline={rows}
        synced={view.synced}
        onSubmitted={() => {
          stick.current = true;
        }}
      />
    </div>
  );
}
