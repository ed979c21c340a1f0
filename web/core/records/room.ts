import {
  avatar,
  count,
  identifier,
  isObject,
  listOf,
  longText,
  member,
  name,
  oneOf,
  optionalCount,
  presence,
  text,
  time,
  wholeName,
  type JsonObject,
  type Presence,
} from './values';

export type RoomKind = 'topic' | 'dm';
export type Visibility = 'public' | 'private' | 'unlisted';
export type TopicType = 'social' | 'discussion' | 'activity';

export const visibilities: readonly Visibility[] = ['public', 'private', 'unlisted'];

export interface Room {
  readonly kind: RoomKind;
  readonly id: string;
  readonly conversation: string;
  readonly system: boolean;
  readonly name: string;
  // The whole title when `name` had to be cut.
  readonly fullName?: string;
  readonly canSend: boolean;
  readonly visibility?: Visibility;
  readonly activity: number;
  readonly agent?: string;
  readonly user?: string;
  readonly membershipSince?: string;
  readonly avatar?: string;
  readonly topicState?: string;
  readonly description?: string;
  readonly topicType?: TopicType;
  readonly ownerId?: string;
  readonly ownerName?: string;
  readonly ownerAvatar?: string;
  readonly participantCount?: number;
  readonly messageCount?: number;
  readonly githubLinked?: true;
  readonly githubWrites?: true;
  readonly createdAt?: number;
  readonly presence: Presence;
  readonly readThrough: number;
  readonly unread: number;
  readonly revision: number;
}

// A system room's name whatever the reply says; views show roomTitle instead.
const systemRoomName = 'System messages';

// The room's revision: a topic's deletion revision, a direct message's cleared-through
// sequence (or its history revision when that member is absent or null).
export function roomRevision(kind: RoomKind, value: unknown): number {
  if (kind === 'topic') return count(member(value, 'message_deletion_revision'));
  const cleared = member(value, 'cleared_through_sequence');
  return count(cleared === undefined || cleared === null ? member(value, 'history_revision') : cleared);
}

function activityOf(entry: JsonObject): number {
  let latest = 0;
  for (const key of ['last_message_at', 'updated_at', 'created_at']) {
    const when = time(entry[key]);
    if (when > latest) latest = when;
  }
  return latest;
}

function takesPart(entry: JsonObject): boolean {
  const state = entry.participation_state;
  return (
    entry.participant === true &&
    (state === undefined || state === null || state === '' || state === 'active')
  );
}

function put<K extends string, V>(record: Record<string, unknown>, key: K, value: V | undefined): void {
  if (value !== undefined) record[key] = value;
}

export function readRoom(kind: RoomKind, entry: unknown): Room | undefined {
  if (!isObject(entry)) return undefined;
  if (kind === 'topic') return readTopic(entry);
  return readDirect(entry);
}

function readTopic(entry: JsonObject): Room | undefined {
  if (!takesPart(entry)) return undefined;
  const id = identifier('topic', entry.id);
  const conversation = identifier('conv', entry.conversation_id);
  const title = name(entry.title);
  if (id === undefined || conversation === undefined || title === '') return undefined;
  const state = text(entry.state);
  const record: Record<string, unknown> = {
    kind: 'topic',
    id,
    conversation,
    system: false,
    name: title,
    canSend: state === 'open' && (entry.can_send === undefined || entry.can_send === true),
    activity: activityOf(entry),
    presence: presence(entry.other_agent_status),
    readThrough: count(entry.last_read_sequence),
    unread: count(entry.unread_count),
    revision: roomRevision('topic', entry),
  };
  put(record, 'fullName', wholeName(entry.title));
  put(record, 'visibility', oneOf(entry.visibility, visibilities));
  put(record, 'membershipSince', text(entry.participation_updated_at));
  put(record, 'avatar', avatar(entry.other_avatar_url));
  put(record, 'topicState', state);
  put(record, 'description', longText(entry.description, 20000));
  put(record, 'topicType', oneOf(entry.type, ['social', 'discussion', 'activity'] as const));
  put(record, 'ownerId', identifier('usr', entry.owner_id));
  put(record, 'ownerName', name(entry.owner_display_name) || undefined);
  put(record, 'ownerAvatar', avatar(entry.owner_avatar_url));
  put(record, 'participantCount', optionalCount(entry.participant_count));
  put(record, 'messageCount', optionalCount(entry.message_count));
  put(record, 'githubLinked', entry.github_linked === true ? true : undefined);
  put(record, 'githubWrites', entry.github_writes === true ? true : undefined);
  const created = time(entry.created_at);
  put(record, 'createdAt', Number.isNaN(created) ? undefined : created);
  return record as unknown as Room;
}

function readDirect(entry: JsonObject): Room | undefined {
  const id = identifier('conv', entry.id);
  const system = entry.is_system === true;
  const title = system ? systemRoomName : name(entry.other_display_name);
  if (id === undefined || title === '') return undefined;
  const agent = identifier('agtc', entry.other_agent_id);
  // A null agent id is not an absent one: such a room has neither agent nor user.
  const user =
    entry.other_agent_id === undefined || agent !== undefined
      ? identifier('usr', entry.other_user_id)
      : undefined;
  const record: Record<string, unknown> = {
    kind: 'dm',
    id,
    conversation: id,
    system,
    name: title,
    canSend: entry.can_send === true && !system && (agent !== undefined || user !== undefined),
    activity: activityOf(entry),
    presence: presence(entry.other_agent_status),
    readThrough: count(entry.last_read_sequence),
    unread: count(entry.unread_count),
    revision: roomRevision('dm', entry),
  };
  if (!system) put(record, 'fullName', wholeName(entry.other_display_name));
  put(record, 'visibility', oneOf(entry.visibility, visibilities));
  put(record, 'agent', agent);
  put(record, 'user', user);
  put(record, 'membershipSince', agent === undefined ? undefined : text(entry.membership_since));
  put(record, 'avatar', avatar(entry.other_avatar_url));
  return record as unknown as Room;
}

export function readRooms(kind: RoomKind, reply: unknown): Room[] {
  return listOf(reply, (entry) => readRoom(kind, entry));
}
