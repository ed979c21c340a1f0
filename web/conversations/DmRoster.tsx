import { Info, RefreshCw } from 'lucide-react';
import { memo, useDeferredValue, useMemo, type RefObject } from 'react';
import { ActionButton, Identity, roomTitle, roomTitleTip, RowButton, StatusNotice, UnreadBadge } from '../core/pieces';
import { loweredText, searchNeedle, type Locale, type Translate } from '../core/i18n';
import type { Account, Presence, Room } from '../core/records';
import { pendingListKey, type View } from '../core/store/view';
import { Heading, samePlace, SearchField, Text, VirtualList, VStack, type RowPlace } from '../kit';
import { roomAgentPresence } from './presence';

export interface DmRosterProps {
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
  readonly search: string;
  readonly onSearch: (text: string) => void;
  readonly onOpen: (room: Room, button: HTMLButtonElement) => void;
  readonly searchField: RefObject<HTMLInputElement | null>;
}

export function filterRooms(rooms: readonly Room[], search: string, t: Translate, locale: Locale): readonly Room[] {
  const wanted = searchNeedle(search, locale);
  if (wanted === '') return rooms;
  return rooms.filter((room) => loweredText(room, 'title', roomTitleTip(room, t), locale).includes(wanted));
}

// Rows are memoized on what they show: a refresh that changes one room re-renders that row only.
const RosterRow = memo(function RosterRow({
  room,
  presence,
  owner,
  t,
  selected,
  onOpen,
  place,
}: {
  readonly room: Room;
  readonly presence: Presence | undefined;
  // The signed-in account when the room is with one of its own agents.
  readonly owner: Account | undefined;
  readonly t: Translate;
  readonly selected: boolean;
  readonly onOpen: (room: Room, button: HTMLButtonElement) => void;
  readonly place: RowPlace;
}) {
  let subline: string;
  if (room.system) subline = t('systemCategory');
  else if (room.agent !== undefined) subline = `${t('agent')} · ${t(presence ?? 'unknown')}`;
  else subline = t('personLabel');
  return (
    <li data-selected={selected} {...place}>
      <RowButton aria-current={selected ? 'true' : undefined} onClick={(event) => onOpen(room, event.currentTarget)}>
        {room.system ? (
          <span className="room-system-icon">
            <Info aria-hidden="true" focusable="false" />
          </span>
        ) : (
          <Identity
            name={owner !== undefined ? owner.name : room.name}
            src={owner !== undefined ? owner.avatar : room.avatar}
            presence={presence}
            t={t}
          />
        )}
        <span className="room-row-text">
          <Text
            className="room-row-title"
            weight={room.unread > 0 ? 'semibold' : 'medium'}
            size="sm"
            title={roomTitleTip(room, t)}
          >
            {roomTitle(room, t)}
          </Text>
          <Text className="room-row-sub" size="xs" tone="secondary">
            {subline}
          </Text>
        </span>
        <UnreadBadge count={room.unread} t={t} />
      </RowButton>
    </li>
  );
}, samePlace);

const roomKey = (room: Room) => room.id;

// The left pane: the heading, the search field and the rooms that pass it.
export function DmRoster({ view, t, locale, search, onSearch, onOpen, searchField }: DmRosterProps) {
  // The field echoes a keystroke at once; the list follows when the page has time for it.
  const wanted = useDeferredValue(search);
  const shown = useMemo(() => filterRooms(view.dms, wanted, t, locale), [view.dms, wanted, t, locale]);
  const selected = view.selected.dm;
  const account = view.account;

  let body;
  if (shown.length > 0) {
    body = (
      <VirtualList
        items={shown}
        keyOf={roomKey}
        className="record-list room-list"
        label={t('dms')}
        rowHeight={58}
        currentKey={selected}
        renderRow={(room, place) => (
          <RosterRow
            room={room}
            presence={roomAgentPresence(room, view)}
            owner={room.agent !== undefined && account !== undefined && room.user === account.id ? account : undefined}
            t={t}
            selected={room.id === selected}
            onOpen={onOpen}
            place={place}
          />
        )}
      />
    );
  } else if (wanted !== '') {
    body = (
      <VStack className="roster-status" gap={2} padding={4} align="start">
        <Text as="p" role="status" size="sm" tone="secondary">
          {t('noMatches')}
        </Text>
        <ActionButton
          labeled
          label={t('resetFilters')}
          icon={<RefreshCw />}
          onClick={() => {
            onSearch('');
            searchField.current?.focus();
          }}
        />
      </VStack>
    );
  } else {
    const loaded = view.loaded.dms === true;
    body = (
      <VStack className="roster-status" gap={1} padding={4} align="start">
        <Text as="p" role="status" size="sm" weight="medium">
          {t(loaded ? 'emptyDMs' : pendingListKey(view, 'dms'))}
        </Text>
        <Text as="p" size="sm" tone="secondary">
          {t(loaded ? 'dmsEmptyHelp' : 'listRecovery')}
        </Text>
      </VStack>
    );
  }

  return (
    <section className="conversation-roster" aria-label={t('dms')}>
      <div className="roster-head">
        <Heading level={1} visualLevel={2}>
          {t('dms')}
        </Heading>
        <SearchField
          className="roster-search"
          label={t('searchDMs')}
          clearLabel={t('clear')}
          value={search}
          onChange={onSearch}
          inputRef={searchField}
        />
        {view.listsCut.dms === true && <StatusNotice>{t('listCut')}</StatusNotice>}
      </div>
      {body}
    </section>
  );
}
