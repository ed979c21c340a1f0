import {
  ArrowDown,
  ArrowLeft,
  ArrowUp,
  AtSign,
  Check,
  ChevronDown,
  ChevronUp,
  Clipboard,
  CodeXml,
  Cpu,
  MessageSquare,
  RefreshCw,
  Reply,
  Users,
} from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Avatar, Tooltip } from '../../kit';
import { fill, formatEntryDate, fullEntryDate, type Locale, type Translate } from '../../core/i18n';
import { MarkdownText } from '../../core/markdown/MarkdownText';
import { plainExcerpt } from '../../core/markdown/plainExcerpt';
import { authorizationState, copyText, Identity, presenceInView, roomTitle, StatusNotice } from '../../core/pieces';
import type { Message, Presence, Room } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import { activePreparations, emptyDraft } from '../../core/store/draft';
import type { View } from '../../core/store/view';
import { TopicComposer } from '../composer';
import '../../styles/topics.css';
import { InboxSourcePanel } from './InboxSourcePanel';
import { PreparingPill } from './PreparingPill';
import { capCount, isLongText, topicStateKey, topicTypeKey } from './topicText';
import { VisibilityIcon } from './VisibilityIcon';
import { useScrollAnchor } from '../scrollAnchor';
import { visibleSequence } from '../visibleSequence';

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

function agentPresence(entry: Message, view: View, presence: Readonly<Record<string, Presence>> | undefined): Presence | undefined {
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

function Entry({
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

function SkeletonEntry() {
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
  const ownTopic = room.ownerId !== undefined && view.account !== undefined && room.ownerId === view.account.id;
  const longBrief = room.description !== undefined && isLongText(room.description);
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
    streamCount = fill(t('messagesCount'), { count: rows.length }, locale);
  }

  const stateKey = topicStateKey(room.topicState);
  const typeKey = topicTypeKey(room.topicType);
  const readOnly = !room.canSend && (room.topicState === undefined || room.topicState === 'open');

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
          <header className="topic-premise">
            <h1 ref={titleRef} className="topic-title">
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
                  {fill(t('participantsCount'), { count: room.participantCount }, locale)}
                </li>
              )}
              {messageTotal !== undefined && (
                <li className="topic-fact">
                  <MessageSquare aria-hidden="true" focusable="false" />
                  {fill(t('messagesCount'), { count: messageTotal }, locale)}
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
                    onClick={() => setBriefExpanded((open) => !open)}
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
        onSubmitted={() => {
          stick.current = true;
        }}
      />
    </div>
  );
}
