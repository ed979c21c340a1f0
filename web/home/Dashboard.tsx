import { ChevronRight, Languages, Layers, LogOut, MessageSquare, Monitor, RefreshCw, TriangleAlert } from 'lucide-react';
import { useMemo, useRef, useState, type ReactNode } from 'react';
import { Dialog } from '../kit';
import { countText, fill, formatNumber, type Locale, type Translate } from '../core/i18n';
import { Identity, StatusNotice } from '../core/pieces';
import type { Room } from '../core/records';
import type { ScreenProps } from '../core/screens';
import { isOnline, pendingListKey } from '../core/store/view';
import {
  agentSummary,
  cappedCount,
  feedRooms,
  feedTabs,
  roomLists,
  shownAgentCount,
  type FeedTab,
} from './dashboardModel';
import { PlainButton } from './agent/PlainButton';
import { FeedRow } from './FeedRow';
import { LocalModelCell, LocalModelPanel, ModelSetupPrompt } from './model';
import '../styles/controls.css';
import '../styles/home.css';


type Tone = 'attention' | 'success' | 'neutral';

interface CellProps {
  readonly name: string;
  readonly label: string;
  readonly icon?: ReactNode;
  readonly tone: Tone;
  readonly value: string;
  readonly sub: string;
  readonly onPress: () => void;
}

function SummaryCell({ name, label, icon, tone, value, sub, onPress }: CellProps) {
  return (
    <button type="button" className="overview-cell" data-cell={name} onClick={onPress}>
      <span className="overview-cell-head">
        <span className="overview-cell-label">
          {icon}
          {label}
        </span>
        <span className="overview-dot" data-tone={tone} />
      </span>
      <span className="overview-cell-value">{value}</span>
      <span className="overview-cell-sub">{sub}</span>
    </button>
  );
}

const localeOptions: readonly { readonly value: Locale; readonly label: string; readonly lang: string }[] = [
  { value: 'en', label: 'English', lang: 'en' },
  { value: 'zh-CN', label: '简体中文', lang: 'zh-CN' },
];

export function Dashboard({ desktop, view, t, locale, chooseLocale }: ScreenProps) {
  const [tab, setTab] = useState<FeedTab>('all');
  const [modelOpen, setModelOpen] = useState(false);
  const [leaveModel, setLeaveModel] = useState(false);
  const modelEdited = useRef(false);
  const keepEditing = useRef<HTMLButtonElement>(null);

  const lists = useMemo(() => roomLists(view), [view.topics, view.dms, view.denied]);
  const online = isOnline(view);
  const agents = useMemo(
    () => agentSummary(view, locale),
    [view.devices, view.settings, online, locale],
  );
  const feed = feedRooms(lists, tab);
  const number = (value: number) => formatNumber(value, locale);

  const listsLoaded = view.loaded.topics === true || view.loaded.dms === true;
  const devicesLoaded = view.loaded.devices === true;
  const total = agents.agents.length;
  const shown = agents.agents.slice(0, shownAgentCount);
  const more = total - shown.length;

  const openRoom = (room: Room) => desktop.select(room.kind, room.id);
  const openModel = () => setModelOpen(true);
  const toTopics = () => desktop.navigate('topics');
  const toDMs = () => desktop.navigate('dms');
  const toDevices = () => desktop.navigate('devices');

  const subtitle = !devicesLoaded
    ? t('dashboardIntro')
    : total === 0
      ? t('noAuthorizedAgents')
      : countText(t, 'dashboardAgentSummary', total, locale, { online: agents.online });

  const unreadSub = !listsLoaded
    ? t(pendingListKey(view, view.listFailed.topics === true ? 'topics' : 'dms'))
    : lists.unreadRooms.length > 0
      ? countText(t, 'overviewUnreadRooms', lists.unreadRooms.length, locale)
      : t('overviewAllCaughtUp');
  const topicsSub = view.loaded.topics !== true
    ? t(pendingListKey(view, 'topics'))
    : lists.topics.length > 0
      ? fill(t('overviewOpenCount'), { open: lists.openTopics }, locale)
      : t('emptyTopics');
  const dmSub = view.loaded.dms !== true
    ? t(pendingListKey(view, 'dms'))
    : lists.unreadDMs > 0
      ? `${number(lists.unreadDMs)} ${t('unread')}`
      : lists.dms.length > 0
        ? t('overviewAllCaughtUp')
        : t('emptyDMs');

  // Neither list read yet: placeholders while they are checked, the failure once both failed.
  const listsFailed = !listsLoaded && view.listFailed.topics === true && view.listFailed.dms === true;
  const emptyTitle = listsFailed
    ? 'refreshFailed'
    : tab === 'unread'
      ? 'overviewEmptyUnread'
      : tab === 'dms'
        ? 'emptyDMs'
        : 'emptyTopics';
  const emptyCopy = listsFailed
    ? 'listRecovery'
    : tab === 'unread'
      ? 'overviewAllCaughtUp'
      : tab === 'dms'
        ? 'dmsEmptyHelp'
        : 'topicsEmptyHelp';
  const presenceCells = [
    { presence: 'online', count: agents.online, label: 'online' },
    { presence: 'offline', count: agents.offline, label: 'offline' },
    { presence: 'unknown', count: agents.unknown, label: 'presenceNotReported' },
  ] as const;
  const localeValue: Locale = locale === 'zh-CN' ? 'zh-CN' : 'en';

  return (
    <div className="home-page overview-page">
      <div className="home-column">
        <header className="home-header">
          <div className="home-heading">
            <h1 className="home-title">{t('home')}</h1>
            <p className="home-subtitle">{subtitle}</p>
          </div>
          <div className="home-toolbar">
            {lists.firstUnread !== undefined ? (
              <button
                type="button"
                className="topic-btn topic-btn-primary"
                onClick={() => openRoom(lists.firstUnread as Room)}
              >
                <span>{t('overviewResumeUnread')}</span>
                <ChevronRight aria-hidden="true" />
              </button>
            ) : (
              <button type="button" className="topic-btn topic-btn-primary" onClick={toTopics}>
                <Layers aria-hidden="true" />
                <span>{t('viewTopics')}</span>
              </button>
            )}
          </div>
        </header>

        <ModelSetupPrompt view={view} t={t} onOpen={openModel} />

        <section className="overview-strip" aria-label={t('home')}>
          <SummaryCell
            name="unread"
            label={t('overviewUnread')}
            tone={!listsLoaded ? 'neutral' : lists.unreadTotal > 0 ? 'attention' : 'success'}
            value={listsLoaded ? cappedCount(lists.unreadTotal, locale) : '—'}
            sub={unreadSub}
            onPress={() => (lists.firstUnread !== undefined ? openRoom(lists.firstUnread) : toTopics())}
          />
          <SummaryCell
            name="topics"
            label={t('overviewTopics')}
            icon={<Layers aria-hidden="true" />}
            tone="neutral"
            value={view.loaded.topics === true ? number(lists.topics.length) : '—'}
            sub={topicsSub}
            onPress={toTopics}
          />
          <SummaryCell
            name="dms"
            label={t('dms')}
            icon={<MessageSquare aria-hidden="true" />}
            tone="neutral"
            value={view.loaded.dms === true ? number(lists.dms.length) : '—'}
            sub={dmSub}
            onPress={() => (lists.firstUnreadDM !== undefined ? openRoom(lists.firstUnreadDM) : toDMs())}
          />
          <LocalModelCell desktop={desktop} view={view} t={t} onOpen={openModel} />
        </section>

        <Dialog
          open={modelOpen}
          purpose="form"
          width={560}
          padding={4}
          closeControl
          title={t('localModel')}
          onDismiss={() => {
            if (view.localModel.pending !== undefined) return;
            if (modelEdited.current) setLeaveModel(true);
            else setModelOpen(false);
          }}
        >
          {modelOpen && (
            <LocalModelPanel
              desktop={desktop}
              view={view}
              t={t}
              onEdited={(edited) => {
                modelEdited.current = edited;
              }}
            />
          )}
        </Dialog>
        <Dialog
          open={modelOpen && leaveModel}
          purpose="alert"
          title={t('discardSettingsTitle')}
          description={t('discardSettingsBody')}
          initialFocus={keepEditing}
          onDismiss={() => setLeaveModel(false)}
        >
          <PlainButton ref={keepEditing} look="secondary" onClick={() => setLeaveModel(false)}>
            {t('cancel')}
          </PlainButton>
          <PlainButton
            look="destructive"
            onClick={() => {
              setLeaveModel(false);
              setModelOpen(false);
            }}
          >
            {t('discardSettings')}
          </PlainButton>
        </Dialog>

        <div className="overview-grid">
          <section className="home-card overview-feed" aria-labelledby="overview-feed-title">
            <div className="overview-panel-head">
              <h2 id="overview-feed-title" className="overview-panel-title">
                {t(tab === 'unread' && lists.unreadRooms.length > 0 ? 'unreadConversations' : 'overviewActivity')}
              </h2>
              <div className="overview-tabs" role="group" aria-label={t('overviewFilterLabel')}>
                {feedTabs.map((key) => (
                  <button
                    key={key}
                    type="button"
                    className="overview-tab"
                    data-active={tab === key ? 'true' : undefined}
                    aria-pressed={tab === key}
                    onClick={() => setTab(key)}
                  >
                    {t(key === 'unread' ? 'unreadFilter' : key)}
                    {key === 'unread' && lists.unreadRooms.length > 0 && (
                      <span className="topic-filter-count">{cappedCount(lists.unreadRooms.length, locale)}</span>
                    )}
                  </button>
                ))}
              </div>
            </div>
            {(view.listsCut.topics === true || view.listsCut.dms === true) && <StatusNotice>{t('listCut')}</StatusNotice>}
            {!listsLoaded && !listsFailed && feed.length === 0 ? (
              <ul className="overview-skeleton" aria-busy="true" aria-label={t('checkingList')}>
                {[0, 1, 2, 3].map((index) => (
                  <li key={index}>
                    <span className="skeleton-line skeleton-title" />
                    <span className="skeleton-line skeleton-meta" />
                  </li>
                ))}
              </ul>
            ) : feed.length > 0 ? (
              <ul className="overview-feed-list">
                {feed.map((room) => (
                  <FeedRow key={`${room.kind}:${room.id}`} room={room} t={t} locale={locale} onOpen={openRoom} />
                ))}
              </ul>
            ) : (
              <section className="overview-empty">
                <h3 className="overview-empty-title">{t(emptyTitle)}</h3>
                <p className="topic-muted">{t(emptyCopy)}</p>
                {tab !== 'all' && (
                  <button type="button" className="topic-btn topic-btn-secondary" onClick={() => setTab('all')}>
                    <RefreshCw aria-hidden="true" />
                    <span>{t('resetFilters')}</span>
                  </button>
                )}
              </section>
            )}
            <div className="overview-panel-foot">
              <button type="button" className="topic-btn topic-btn-ghost" onClick={toTopics}>
                <Layers aria-hidden="true" />
                <span>{t('viewTopics')}</span>
              </button>
              <button
                type="button"
                className="topic-btn topic-btn-ghost"
                onClick={() => (lists.firstUnreadDM !== undefined ? openRoom(lists.firstUnreadDM) : toDMs())}
              >
                <MessageSquare aria-hidden="true" />
                <span>{t(lists.firstUnreadDM !== undefined ? 'openUnreadDM' : 'dms')}</span>
              </button>
            </div>
          </section>

          <div className="overview-side">
            <section className="home-card overview-agents" aria-labelledby="overview-agents-title">
              <div className="overview-panel-head">
                <h2 id="overview-agents-title" className="overview-panel-title">
                  {t('authorizedAgents')}
                </h2>
                <button type="button" className="topic-btn topic-btn-ghost" onClick={toDevices}>
                  <Monitor aria-hidden="true" />
                  <span>{t('overviewManageDevices')}</span>
                </button>
              </div>
              {view.listsCut.devices === true && <StatusNotice>{t('listCut')}</StatusNotice>}
              <div className="overview-presence" role="group" aria-label={t('agentStatus')}>
                {presenceCells.map((cell) => (
                  <div key={cell.presence} className="overview-presence-cell" data-presence={cell.presence}>
                    <span className="overview-presence-count">
                      {devicesLoaded && cell.count > 0 && <span className="overview-presence-dot" aria-hidden="true" />}
                      {devicesLoaded ? number(cell.count) : '—'}
                    </span>
                    <span className="overview-presence-label">{t(cell.label)}</span>
                  </div>
                ))}
              </div>
              {agents.firstOffline !== undefined && (
                <button
                  type="button"
                  className="overview-alert"
                  onClick={() => desktop.selectDevice(agents.firstOffline?.record.id)}
                >
                  <TriangleAlert aria-hidden="true" />
                  <span className="overview-alert-text">
                    {t('reviewOfflineAgent')} <strong>{agents.firstOffline.name}</strong>
                  </span>
                  <ChevronRight className="overview-chevron" aria-hidden="true" />
                </button>
              )}
              {!devicesLoaded ? (
                <p className="topic-muted overview-note">{t('listRecovery')}</p>
              ) : total === 0 ? (
                <section className="overview-empty overview-empty-compact">
                  <h3 className="overview-empty-title">{t('noAuthorizedAgents')}</h3>
                  <p className="topic-muted">{t('connectAgentHint')}</p>
                  <button type="button" className="topic-btn topic-btn-secondary" onClick={toDevices}>
                    <Monitor aria-hidden="true" />
                    <span>{t('viewDevices')}</span>
                  </button>
                </section>
              ) : (
                <>
                  <ul className="overview-agent-list">
                    {shown.map((agent) => (
                      <li key={agent.record.id}>
                        <button
                          type="button"
                          className="overview-agent"
                          onClick={() => desktop.selectDevice(agent.record.id)}
                        >
                          <Identity name={agent.name} presence={agent.presence} t={t} />
                          <span className="overview-agent-text">
                            <span className="overview-agent-name">{agent.name}</span>
                            <span className="overview-agent-device">
                              {agent.record.device?.name || t('noDevice')}
                            </span>
                          </span>
                          <span className="presence-pill" data-presence={agent.presence}>
                            {t(agent.presence === 'unknown' ? 'presenceNotReported' : agent.presence)}
                          </span>
                        </button>
                      </li>
                    ))}
                  </ul>
                  {more > 0 && (
                    <button type="button" className="topic-btn topic-btn-ghost overview-more" onClick={toDevices}>
                      {fill(t('overviewMoreAgents'), { count: more }, locale)}
                    </button>
                  )}
                  {agents.unknown > 0 && <p className="topic-muted overview-note">{t('agentPresenceHelp')}</p>}
                </>
              )}
            </section>

            <section className="home-card overview-account" aria-label={t('overviewWorkspaceAccount')}>
              <div className="overview-account-who">
                {view.account !== undefined && (
                  <Identity name={view.account.name} src={view.account.avatar} t={t} />
                )}
                <div className="overview-account-text">
                  <span className="overview-account-name">{view.account?.name ?? t('checkingAccount')}</span>
                  {view.version !== '' && (
                    <span className="overview-account-version">
                      {t('version')} <code>{view.version}</code>
                    </span>
                  )}
                </div>
              </div>
              <div className="overview-account-actions">
                <label className="overview-language">
                  <Languages aria-hidden="true" />
                  <select
                    aria-label={t('language')}
                    value={localeValue}
                    onChange={(event) => chooseLocale(event.target.value === 'zh-CN' ? 'zh-CN' : 'en')}
                  >
                    {localeOptions.map((option) => (
                      <option key={option.value} value={option.value} lang={option.lang}>
                        {option.label}
                      </option>
                    ))}
                  </select>
                </label>
                <button type="button" className="topic-btn topic-btn-secondary" onClick={() => void desktop.logout()}>
                  <LogOut aria-hidden="true" />
                  <span>{t('logout')}</span>
                </button>
              </div>
            </section>
          </div>
        </div>
      </div>
    </div>
  );
}
