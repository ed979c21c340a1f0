import { ArrowLeft, CodeXml, Layers, RefreshCw, ShieldCheck } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { formatActivityDate, formatNumber, searchNeedle, loweredText, type Locale, type Translate } from '../../core/i18n';
import { roomTitle, roomTitleTip, StatusNotice } from '../../core/pieces';
import type { Room } from '../../core/records';
import type { ScreenProps } from '../../core/screens';
import { pendingListKey } from '../../core/store/view';
import { samePlace, SearchField, VirtualList, type RowPlace } from '../../kit';
import '../../styles/controls.css';
import '../../styles/topics.css';
import { UnavailableDraft } from '../UnavailableDraft';
import { InboxSourcePanel } from './InboxSourcePanel';
import { TopicDocument } from './TopicDocument';
import { capCount, topicStateKey, topicTypeKey } from './topicText';
import { VisibilityIcon } from './VisibilityIcon';

export type TopicFilter = 'all' | 'unread' | 'public' | 'private';

const filters: readonly (readonly [TopicFilter, string])[] = [
  ['all', 'all'],
  ['unread', 'unreadFilter'],
  ['public', 'public'],
  ['private', 'private'],
];

// Newest activity first, ties by id; sorted once per list, not per keystroke.
const sortedLists = new WeakMap<readonly Room[], readonly Room[]>();

function byActivity(topics: readonly Room[]): readonly Room[] {
  let sorted = sortedLists.get(topics);
  if (sorted === undefined) {
    sorted = [...topics].sort((a, b) => b.activity - a.activity || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    sortedLists.set(topics, sorted);
  }
  return sorted;
}

// The rail's topics for a filter and a search, newest activity first, ties by id.
export function shownTopics(
  topics: readonly Room[],
  filter: TopicFilter,
  search: string,
  locale: Locale,
  t: Translate,
): readonly Room[] {
  const needle = searchNeedle(search, locale);
  const sorted = byActivity(topics);
  if (filter === 'all' && needle === '') return sorted;
  const keys = needle === '' ? undefined : searchKeys(sorted, locale, t);
  return sorted.filter((topic, index) => {
    if (filter === 'unread' && !(topic.unread > 0)) return false;
    if ((filter === 'public' || filter === 'private') && topic.visibility !== filter) return false;
    return keys === undefined || (keys[index] as string).includes(needle);
  });
}

// Each sorted list's search texts in its order, for one locale and translator: made once per
// list answer, so that a keystroke only compares.
interface SearchKeys {
  readonly locale: Locale;
  readonly t: Translate;
  readonly keys: readonly string[];
}
const keptKeys = new WeakMap<readonly Room[], SearchKeys>();

function searchKeys(sorted: readonly Room[], locale: Locale, t: Translate): readonly string[] {
  const known = keptKeys.get(sorted);
  if (known !== undefined && known.locale === locale && known.t === t) return known.keys;
  const keys = sorted.map((topic) => topicSearchText(topic, locale, t));
  keptKeys.set(sorted, { locale, t, keys });
  return keys;
}

// Title and brief lower-cased once per topic, joined by a character a search field never
// holds, so a needle matches within one of them, never across the two.
function topicSearchText(topic: Room, locale: Locale, t: Translate): string {
  return loweredText(topic, 'search', `${roomTitleTip(topic, t)}\u0000${topic.description ?? ''}`, locale);
}

// Rows are memoized: a refresh that changes one topic re-renders that row only.
const TopicRow = memo(function TopicRow({
  topic,
  selected,
  t,
  locale,
  onOpen,
  place,
}: {
  readonly topic: Room;
  readonly selected: boolean;
  readonly t: Translate;
  readonly locale: Locale;
  readonly onOpen: (button: HTMLButtonElement, id: string) => void;
  readonly place: RowPlace;
}) {
  const date = formatActivityDate(topic.activity, locale);
  const stateKey = topicStateKey(topic.topicState);
  const stateChip = stateKey !== undefined && topic.topicState !== 'open';
  const typeKey = topicTypeKey(topic.topicType);
  const showType = !stateChip && topic.visibility !== 'unlisted' && typeKey !== undefined;
  return (
    <li data-selected={selected || undefined} {...place}>
      <button
        type="button"
        className="topic-item"
        aria-current={selected ? 'true' : undefined}
        data-unread={topic.unread > 0 || undefined}
        onClick={(event) => onOpen(event.currentTarget, topic.id)}
      >
        <span className="topic-item-top">
          <span className="topic-item-name" title={roomTitleTip(topic, t)}>
            {roomTitle(topic, t)}
          </span>
          {date !== '' && (
            <time className="topic-item-date" dateTime={new Date(topic.activity).toISOString()}>
              {date}
            </time>
          )}
        </span>
        <span className="topic-item-meta">
          <span className="topic-item-facts">
            {topic.visibility !== undefined && (
              <span className="topic-meta-chip">
                <VisibilityIcon visibility={topic.visibility} />
                {t(topic.visibility)}
              </span>
            )}
            {showType && (
              <>
                <span aria-hidden="true" className="topic-sep">
                  ·
                </span>
                <span className="topic-item-type">{t(typeKey)}</span>
              </>
            )}
            {stateChip && (
              <span className="topic-state-chip" data-state={topic.topicState}>
                {t(stateKey)}
              </span>
            )}
            {topic.githubLinked === true && (
              <span className="topic-meta-chip">
                <CodeXml aria-hidden="true" focusable="false" />
                GitHub
              </span>
            )}
          </span>
          {topic.unread > 0 && (
            <span className="topic-unread-pill" role="img" aria-label={`${topic.unread} ${t('unread')}`}>
              {capCount(topic.unread)}
            </span>
          )}
        </span>
      </button>
    </li>
  );
}, samePlace);

// Placeholder rows while the list is being checked; none once its read failed.
function SkeletonRows({ t, status }: { readonly t: Translate; readonly status: 'checkingList' | 'refreshFailed' }) {
  return (
    <ul className="topic-list" aria-label={t(status)}>
      {status === 'checkingList' &&
        [0, 1, 2, 3].map((index) => (
          <li key={index} className="topic-skeleton" aria-hidden="true">
            <span className="skeleton-line skeleton-title" />
            <span className="skeleton-line skeleton-meta" />
          </li>
        ))}
      <li className="topic-rail-status" role="status">
        <p className="topic-status-title">{t(status)}</p>
        <p className="topic-muted">{t('listRecovery')}</p>
      </li>
    </ul>
  );
}

function EmptyStage({
  icon,
  title,
  text,
  children,
}: {
  readonly icon: ReactNode;
  readonly title: string;
  readonly text: string;
  readonly children?: ReactNode;
}) {
  return (
    <div className="topic-empty-stage">
      <span className="topic-empty-tile" aria-hidden="true">
        {icon}
      </span>
      <h2 className="topic-empty-title">{title}</h2>
      <p className="topic-muted">{text}</p>
      {children !== undefined && <div className="topic-empty-actions">{children}</div>}
    </div>
  );
}

const topicKey = (topic: Room) => topic.id;

export function TopicsWorkspace({ desktop, view, t, locale }: ScreenProps) {
  const [filter, setFilter] = useState<TopicFilter>('all');
  const [search, setSearch] = useState('');
  const lastClicked = useRef<HTMLButtonElement | null>(null);
  const backRequested = useRef(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const stageRef = useRef<HTMLElement>(null);

  const topics = view.topics;
  const selectedId = view.selected.topic;
  const room = selectedId === undefined ? undefined : topics.find((topic) => topic.id === selectedId);
  const loaded = view.loaded.topics === true;

  const unreadTopics = useMemo(() => topics.filter((topic) => topic.unread > 0).length, [topics]);
  // Filtering compares against the list's kept search texts and the list renders only the rows
  // in view, so a keystroke redraws the field and the list in the same frame.
  const shown = useMemo(() => shownTopics(topics, filter, search, locale, t), [topics, filter, search, locale, t]);
  // The search texts are made once the rail is drawn, so that the first keystroke of a search
  // does not lower-case every topic; a topic already made is one lookup.
  useEffect(() => {
    const timer = setTimeout(() => searchKeys(byActivity(topics), locale, t), 0);
    return () => clearTimeout(timer);
  }, [topics, locale, t]);
  const filtered = search.trim() !== '' || filter !== 'all';

  useLayoutEffect(() => {
    if (selectedId !== undefined) {
      stageRef.current?.focus({ preventScroll: true });
    } else if (backRequested.current) {
      backRequested.current = false;
      const button = lastClicked.current;
      if (button !== null && button.isConnected) button.focus({ preventScroll: true });
      else searchRef.current?.focus({ preventScroll: true });
    }
  }, [selectedId, room !== undefined]);

  const open = useCallback(
    (button: HTMLButtonElement, id: string) => {
      lastClicked.current = button;
      desktop.select('topic', id);
    },
    [desktop],
  );

  const back = useCallback(() => {
    backRequested.current = true;
    desktop.select('topic');
  }, [desktop]);

  const resetFilters = () => {
    setSearch('');
    setFilter('all');
    searchRef.current?.focus();
  };

  const count = loaded ? formatNumber(topics.length, locale) : '—';

  let body: ReactNode;
  if (!loaded && topics.length === 0) {
    body = <SkeletonRows t={t} status={pendingListKey(view, 'topics')} />;
  } else if (shown.length > 0) {
    body = (
      <VirtualList
        items={shown}
        keyOf={topicKey}
        className="topic-list"
        label={t('topics')}
        rowHeight={66}
        // The rail shows about a dozen of its tall rows: a search that narrows it to a few dozen
        // still mounts only those near the view, not every match at each keystroke.
        windowedFrom={20}
        currentKey={selectedId}
        renderRow={(topic, place) => (
          <TopicRow topic={topic} selected={topic.id === selectedId} t={t} locale={locale} onOpen={open} place={place} />
        )}
      />
    );
  } else {
    const title = !filtered ? 'emptyTopics' : filter === 'unread' && search.trim() === '' ? 'noUnreadTopics' : 'noMatches';
    body = (
      <div className="topic-rail-status" role="status">
        <p className="topic-status-title">{t(title)}</p>
        {filtered ? (
          <button type="button" className="topic-btn topic-btn-secondary" onClick={resetFilters}>
            <RefreshCw aria-hidden="true" focusable="false" />
            {t('resetFilters')}
          </button>
        ) : (
          <p className="topic-muted">{t('topicsEmptyHelp')}</p>
        )}
      </div>
    );
  }

  const source = view.inboxSource;
  let stage: ReactNode;
  if (room !== undefined) {
    stage = (
      <TopicDocument
        key={`${room.id} ${room.conversation}`}
        room={room}
        desktop={desktop}
        view={view}
        t={t}
        locale={locale}
        onBack={back}
      />
    );
  } else if (source !== undefined && source.topic === selectedId && source.state !== 'ready') {
    stage = (
      <div className="topic-stage-panel">
        <InboxSourcePanel source={source} desktop={desktop} t={t} />
      </div>
    );
  } else if (selectedId !== undefined) {
    stage = (
      <EmptyStage icon={<ShieldCheck />} title={t('conversationUnavailable')} text={t('conversationUnavailableHelp')}>
        <button type="button" className="topic-btn topic-btn-secondary topic-back-only" onClick={back}>
          <ArrowLeft aria-hidden="true" focusable="false" />
          {t('backToTopics')}
        </button>
        {view.denied.has(selectedId) && (
          <button
            type="button"
            className="topic-btn topic-btn-primary"
            disabled={view.syncing}
            onClick={() => void desktop.refresh(true)}
          >
            <ShieldCheck aria-hidden="true" focusable="false" />
            {t('checkAccess')}
          </button>
        )}
        <UnavailableDraft desktop={desktop} view={view} roomId={selectedId} t={t} />
      </EmptyStage>
    );
  } else if (topics.length === 0) {
    stage = loaded ? (
      <EmptyStage icon={<Layers />} title={t('emptyTopics')} text={t('topicsEmptyHelp')} />
    ) : (
      <EmptyStage icon={<Layers />} title={t(pendingListKey(view, 'topics'))} text={t('listRecovery')} />
    );
  } else {
    stage = <EmptyStage icon={<Layers />} title={t('pickTopic')} text={t('pickConversationHelp')} />;
  }

  return (
    <div className="topic-workspace" data-room={selectedId !== undefined}>
      <aside className="topic-rail">
        <div className="topic-rail-head">
          <h2 className="topic-rail-title">
            {t('topics')}
            <span className="topic-rail-count" role="img" aria-label={`${loaded ? topics.length : '—'} ${t('topics')}`}>
              {count}
            </span>
          </h2>
          <SearchField
            label={t('searchTopics')}
            clearLabel={t('clear')}
            value={search}
            onChange={setSearch}
            inputRef={searchRef}
          />
          <nav className="topic-filters" aria-label={t('topicFilterLabel')}>
            {filters.map(([value, key]) => (
              <button
                key={value}
                type="button"
                className="topic-filter"
                aria-pressed={filter === value}
                data-active={filter === value || undefined}
                onClick={() => setFilter(value)}
              >
                {t(key)}
                {value === 'unread' && unreadTopics > 0 && <span className="topic-filter-count">{unreadTopics}</span>}
              </button>
            ))}
          </nav>
          {view.listsCut.topics === true && <StatusNotice>{t('listCut')}</StatusNotice>}
        </div>
        <div className="topic-rail-body">{body}</div>
      </aside>
      <section
        ref={stageRef}
        className="topic-stage"
        tabIndex={-1}
        aria-label={room !== undefined ? roomTitle(room, t) : t('conversationDetail')}
      >
        {stage}
      </section>
    </div>
  );
}
