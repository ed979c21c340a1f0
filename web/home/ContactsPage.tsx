import { RefreshCw } from 'lucide-react';
import { memo, useCallback, useDeferredValue, useMemo, useRef, useState } from 'react';
import { authorizationState, Identity, presenceInView, StatusNotice } from '../core/pieces';
import { loweredText, searchNeedle, type Locale, type Translate } from '../core/i18n';
import type { Account, AgentRecord, Contact, Presence, Room } from '../core/records';
import type { DesktopStore } from '../core/store/DesktopStore';
import { pendingListKey, type View } from '../core/store/view';
import { samePlace, SearchField, VirtualList, type RowPlace } from '../kit';
import { HelpLinkButton } from './HelpLinkButton';
import { shownName } from './dashboardModel';
import '../styles/controls.css';
import '../styles/home.css';

export type ContactFilter = 'all' | 'people' | 'myAgents';

const filters: readonly ContactFilter[] = ['all', 'people', 'myAgents'];

export interface ContactsPageProps {
  readonly desktop: DesktopStore;
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
}

// Each person's own conversation: a person's room, not an agent's, and not one we were denied;
// the first such room when there are several.
function directMessages(view: View): Map<string, Room> {
  const rooms = new Map<string, Room>();
  for (const room of view.dms) {
    if (room.agent !== undefined || room.user === undefined || view.denied.has(room.id) || rooms.has(room.user)) continue;
    rooms.set(room.user, room);
  }
  return rooms;
}

interface PersonRowProps {
  readonly contact: Contact;
  readonly room: Room | undefined;
  readonly dmsLoaded: boolean;
  // What to say of a friend's conversation while the direct messages are not read whole:
  // nothing when they are cut at the listing cap, as the conversation may lie past it.
  readonly dmsPending: 'checkingList' | 'refreshFailed' | '';
  readonly desktop: DesktopStore;
  readonly t: Translate;
  readonly place: RowPlace;
}

const PersonRow = memo(function PersonRow({ contact, room, dmsLoaded, dmsPending, desktop, t, place }: PersonRowProps) {
  const friend = contact.detail === 'friends';
  let sub = friend ? t('friend') : t(contact.detail);
  const pending = dmsPending === '' ? '' : t(dmsPending);
  if (friend && room === undefined && (dmsLoaded || pending !== '')) sub += ` · ${dmsLoaded ? t('noConversation') : pending}`;
  const hint =
    contact.detail === 'incoming'
      ? t('contactIncomingHint')
      : contact.detail === 'outgoing'
        ? t('contactOutgoingHint')
        : room === undefined
          ? dmsLoaded
            ? t('contactNoDmHint')
            : pending === ''
              ? ''
              : t('listRecovery')
          : '';
  const open = t('openConversation');
  return (
    <li className="contact-row" data-kind="person" {...place}>
      <Identity name={contact.name} src={contact.avatar} t={t} />
      <div className="contact-text">
        <span className="contact-name">{contact.name}</span>
        <span className="contact-sub">{sub}</span>
        {hint !== '' && <span className="contact-hint">{hint}</span>}
      </div>
      <div className="contact-actions">
        {room !== undefined ? (
          <button
            type="button"
            className="topic-btn topic-btn-secondary"
            aria-label={`${open} · ${contact.name}`}
            onClick={() => desktop.select('dm', room.id)}
          >
            {open}
          </button>
        ) : (
          (!friend || dmsLoaded || pending === '') && <HelpLinkButton desktop={desktop} t={t} target="contacts" context={contact.name} />
        )}
      </div>
    </li>
  );
}, samePlace);

interface AgentRowProps {
  readonly record: AgentRecord;
  readonly name: string;
  readonly presence: Presence;
  readonly account: Account | undefined;
  readonly t: Translate;
  readonly busy: boolean;
  readonly onOpen: (record: AgentRecord) => void;
  readonly onView: (record: AgentRecord) => void;
  readonly place: RowPlace;
}

const AgentRow = memo(function AgentRow({ record, name, presence, account, t, busy, onOpen, onView, place }: AgentRowProps) {
  const owner = account?.name ?? '';
  const open = t('openConversation');
  const details = t('viewAgent');
  return (
    <li className="contact-row" data-kind="agent" {...place}>
      <Identity name={owner} src={account?.avatar} presence={presence} t={t} />
      <div className="contact-text">
        <span className="contact-name">{name}</span>
        <span className="contact-sub">{`${t('agentOf')} ${owner} · ${t(presence)}`}</span>
      </div>
      <div className="contact-actions">
        <button
          type="button"
          className="topic-btn topic-btn-secondary"
          aria-label={`${open} · ${name}`}
          disabled={busy}
          onClick={() => onOpen(record)}
        >
          {open}
        </button>
        <button
          type="button"
          className="topic-btn topic-btn-ghost"
          aria-label={`${details} · ${name}`}
          onClick={() => onView(record)}
        >
          {details}
        </button>
      </div>
    </li>
  );
}, samePlace);

type Entry =
  | { readonly kind: 'person'; readonly contact: Contact }
  | { readonly kind: 'agent'; readonly record: AgentRecord; readonly name: string };

// Ids of people and agents could meet: the kind keeps the keys apart.
const entryKey = (entry: Entry) => (entry.kind === 'person' ? `p:${entry.contact.id}` : `a:${entry.record.id}`);

export function ContactsPage({ desktop, view, t, locale }: ContactsPageProps) {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<ContactFilter>('all');
  const [notice, setNotice] = useState('');
  const [opening, setOpening] = useState<string | undefined>(undefined);
  const inFlight = useRef(false);
  const input = useRef<HTMLInputElement>(null);

  // The field echoes a keystroke at once; the list follows when the page has time for it.
  const query = searchNeedle(useDeferredValue(search), locale);

  const people = useMemo(
    () =>
      filter === 'myAgents'
        ? []
        : query === ''
          ? view.contacts
          : view.contacts.filter((contact) => loweredText(contact, 'name', contact.name, locale).includes(query)),
    [filter, view.contacts, query, locale],
  );
  const agents =
    filter === 'people' || view.account === undefined
      ? []
      : view.devices
          .filter((record) => authorizationState(record) === 'active')
          .map((record) => ({ record, name: shownName(record, view) }))
          .filter((agent) => loweredText(agent.record, 'name', agent.name, locale).includes(query));
  const entries: Entry[] = [
    ...people.map((contact) => ({ kind: 'person' as const, contact })),
    ...agents.map(({ record, name }) => ({ kind: 'agent' as const, record, name })),
  ];
  const rooms = useMemo(() => directMessages(view), [view.dms, view.denied]);
  const withPeople = filter !== 'myAgents';
  const withAgents = filter !== 'people';
  const partial = (withPeople && view.loaded.contacts !== true) || (withAgents && view.loaded.devices !== true);
  // A part that failed to load is not on its way: the notice says the refresh did not finish.
  const partFailed =
    (withPeople && view.loaded.contacts !== true && view.listFailed.contacts === true) ||
    (withAgents && view.loaded.devices !== true && view.workspaceLoadFailed);
  const cut = (withPeople && view.listsCut.contacts === true) || (withAgents && view.listsCut.devices === true);
  const rows = entries.length;

  const openAgentRef = useRef(openAgent);
  openAgentRef.current = openAgent;

  async function openAgent(record: AgentRecord) {
    if (inFlight.current) return;
    inFlight.current = true;
    setOpening(record.id);
    setNotice('');
    try {
      const opened = await desktop.openAgentDM(record.id);
      if (!opened) setNotice('actionUnavailable');
    } catch {
      setNotice('actionUnavailable');
    } finally {
      inFlight.current = false;
      setOpening(undefined);
    }
  }

  const onOpenAgent = useCallback((chosen: AgentRecord) => void openAgentRef.current(chosen), []);
  const onViewAgent = useCallback((chosen: AgentRecord) => desktop.selectDevice(chosen.id), [desktop]);

  function reset() {
    setFilter('all');
    setSearch('');
    input.current?.focus();
  }

  const [emptyTitle, emptyCopy] = partial
    ? [pendingListKey(view, 'contacts'), 'listRecovery']
    : query !== ''
      ? ['noMatches', 'contactsSearchHint']
      : filter === 'myAgents'
        ? ['noAuthorizedAgents', 'connectAgentHint']
        : ['noContacts', 'contactsEmptyHint'];

  return (
    <div className="home-page directory-page">
      <div className="home-column directory-column">
        <header className="home-header">
          <div className="home-heading">
            <h1 className="home-title">{t('contacts')}</h1>
          </div>
          <div className="home-toolbar">
            <div className="overview-tabs" role="group" aria-label={t('contactFilters')}>
              {filters.map((key) => (
                <button
                  key={key}
                  type="button"
                  className="overview-tab"
                  data-active={filter === key ? 'true' : undefined}
                  aria-pressed={filter === key}
                  onClick={() => {
                    setFilter(key);
                    setNotice('');
                  }}
                >
                  {t(key)}
                </button>
              ))}
            </div>
            <SearchField
              className="directory-search"
              label={t('searchContacts')}
              clearLabel={t('clear')}
              value={search}
              onChange={setSearch}
              inputRef={input}
            />
          </div>
        </header>

        <StatusNotice>{notice === '' ? '' : t(notice)}</StatusNotice>
        {partial && rows > 0 && <StatusNotice>{t(partFailed ? 'refreshFailed' : 'contactsPartial')}</StatusNotice>}
        {cut && <StatusNotice>{t('listCut')}</StatusNotice>}

        {rows > 0 ? (
          <div className="home-card directory-card">
            <VirtualList
              items={entries}
              keyOf={entryKey}
              className="contact-list"
              label={t('contacts')}
              rowHeight={72}
              renderRow={(entry, place) =>
                entry.kind === 'person' ? (
                  <PersonRow
                    contact={entry.contact}
                    room={rooms.get(entry.contact.id)}
                    dmsLoaded={view.loaded.dms === true && view.listsCut.dms !== true}
                    dmsPending={view.listsCut.dms === true ? '' : pendingListKey(view, 'dms')}
                    desktop={desktop}
                    t={t}
                    place={place}
                  />
                ) : (
                  <AgentRow
                    record={entry.record}
                    name={entry.name}
                    presence={presenceInView(view, entry.record)}
                    account={view.account}
                    t={t}
                    busy={opening !== undefined}
                    onOpen={onOpenAgent}
                    onView={onViewAgent}
                    place={place}
                  />
                )
              }
            />
          </div>
        ) : (
          <div className="home-card home-empty" role="status">
            <h2 className="home-empty-title">{t(emptyTitle)}</h2>
            <p className="topic-muted home-empty-copy">{t(emptyCopy)}</p>
            {!partial && query !== '' && (
              <button type="button" className="topic-btn topic-btn-secondary" onClick={reset}>
                <RefreshCw aria-hidden="true" />
                <span>{t('resetFilters')}</span>
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
