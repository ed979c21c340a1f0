// What the dashboard derives from the view. Pure, so the page only memoises and renders.

import { authorizationState, presenceInView } from '../core/pieces';
import { formatNumber, type Locale } from '../core/i18n';
import type { AgentRecord, Presence, Room } from '../core/records';
import type { View } from '../core/store/view';

export type FeedTab = 'all' | 'unread' | 'topics' | 'dms';

export const feedTabs: readonly FeedTab[] = ['all', 'unread', 'topics', 'dms'];
export const feedSize = 7;
export const shownAgentCount = 5;

// The saved settings' name wins over the credential's own.
export function shownName(record: AgentRecord, view: Pick<View, 'settings'>): string {
  return view.settings?.items[record.id]?.name || record.name;
}

function newestFirst(rooms: readonly Room[], denied: ReadonlySet<string>): Room[] {
  return rooms.filter((room) => !denied.has(room.id)).sort((a, b) => b.activity - a.activity);
}

export interface RoomLists {
  readonly topics: readonly Room[];
  readonly dms: readonly Room[];
  readonly all: readonly Room[];
  readonly unreadRooms: readonly Room[];
  readonly unreadTotal: number;
  readonly openTopics: number;
  readonly firstUnread?: Room | undefined;
  readonly firstUnreadDM?: Room | undefined;
  readonly unreadDMs: number;
}

export function roomLists(view: Pick<View, 'topics' | 'dms' | 'denied'>): RoomLists {
  const topics = newestFirst(view.topics, view.denied);
  const dms = newestFirst(view.dms, view.denied);
  // Array sort is stable, so equal activity keeps topics before direct messages.
  const all = [...topics, ...dms].sort(
    (a, b) => Number(b.unread > 0) - Number(a.unread > 0) || b.activity - a.activity,
  );
  const unreadRooms = all.filter((room) => room.unread > 0);
  const unreadDMList = dms.filter((room) => room.unread > 0);
  return {
    topics,
    dms,
    all,
    unreadRooms,
    unreadTotal: unreadRooms.reduce((sum, room) => sum + room.unread, 0),
    openTopics: topics.filter((room) => room.topicState === undefined || room.topicState === 'open').length,
    firstUnread: unreadRooms[0],
    firstUnreadDM: unreadDMList[0],
    unreadDMs: unreadDMList.length,
  };
}

export function feedRooms(lists: RoomLists, tab: FeedTab): readonly Room[] {
  const source =
    tab === 'unread' ? lists.unreadRooms : tab === 'topics' ? lists.topics : tab === 'dms' ? lists.dms : lists.all;
  return source.slice(0, feedSize);
}

export interface ShownAgent {
  readonly record: AgentRecord;
  readonly name: string;
  readonly presence: Presence;
}

export interface AgentSummary {
  readonly agents: readonly ShownAgent[];
  readonly online: number;
  readonly offline: number;
  readonly unknown: number;
  readonly firstOffline?: ShownAgent | undefined;
}

const presenceRank: Readonly<Record<string, number>> = { offline: 0, online: 1 };

export function agentSummary(
  view: Pick<View, 'devices' | 'settings' | 'synced' | 'inbox'>,
  locale: Locale,
  now: number = Date.now(),
): AgentSummary {
  const collator = new Intl.Collator(locale);
  const agents = view.devices
    .filter((record) => authorizationState(record, now) === 'active')
    .map((record) => ({
      record,
      name: shownName(record, view),
      presence: presenceInView(view, record, 'unknown', now),
    }))
    .sort(
      (a, b) =>
        (presenceRank[a.presence] ?? 2) - (presenceRank[b.presence] ?? 2) || collator.compare(a.name, b.name),
    );
  const count = (presence: Presence) => agents.filter((agent) => agent.presence === presence).length;
  return {
    agents,
    online: count('online'),
    offline: count('offline'),
    unknown: count('unknown'),
    firstOffline: agents.find((agent) => agent.presence === 'offline'),
  };
}

const stateKeys: Readonly<Record<string, string>> = {
  open: 'stateOpen',
  paused: 'statePaused',
  closed: 'stateClosed',
  archived: 'stateArchived',
  draft: 'stateDraft',
};

const typeKeys: Readonly<Record<string, string>> = {
  discussion: 'topicTypeDiscussion',
  social: 'topicTypeSocial',
  activity: 'topicTypeActivity',
};

export function topicStateKey(state: string | undefined): string | undefined {
  return state === undefined || !Object.hasOwn(stateKeys, state) ? undefined : stateKeys[state];
}

export function topicTypeKey(type: string | undefined): string | undefined {
  return type === undefined || !Object.hasOwn(typeKeys, type) ? undefined : typeKeys[type];
}

export function cappedCount(count: number, locale: Locale): string {
  return count > 99 ? '99+' : formatNumber(count, locale);
}
