import { identifier, isCount, list, member, name, nonEmptyName, oneOf, reject, time, wholeName } from './values';

export interface InboxItem {
  readonly id: string;
  readonly topic: string;
  readonly title: string;
  // The whole title when `title` had to be cut.
  readonly fullTitle?: string;
  readonly actorName: string;
  readonly actorType: 'human' | 'agent';
  readonly preview: string;
  readonly date: number;
}

export interface InboxListing {
  readonly items: readonly InboxItem[];
  readonly pendingCount: number;
  readonly nextCursor?: string;
}

export const maxInboxItems = 25;
const maxCursorUnits = 1024;

export function isValidCursor(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    value.trim() !== '' &&
    value.length <= maxCursorUnits &&
    !/\p{Cc}/u.test(value)
  );
}

function readInboxItem(entry: unknown): InboxItem {
  const id = identifier('msg', member(entry, 'message_id'));
  const topic = identifier('topic', member(entry, 'topic_id'));
  const title = nonEmptyName(member(entry, 'topic_title'));
  const actorName = nonEmptyName(member(entry, 'actor_name'));
  const actorType = oneOf(member(entry, 'actor_type'), ['human', 'agent'] as const);
  const text = member(entry, 'preview');
  const date = time(member(entry, 'created_at'));
  if (
    id === undefined ||
    topic === undefined ||
    title === undefined ||
    actorName === undefined ||
    actorType === undefined ||
    typeof text !== 'string' ||
    Number.isNaN(date)
  ) {
    reject();
  }
  const item = { id, topic, title, actorName, actorType, preview: name(text.replace(/\s+/gu, ' ')), date };
  const fullTitle = wholeName(member(entry, 'topic_title'));
  return fullTitle === undefined ? item : { ...item, fullTitle };
}

export function readInboxListing(reply: unknown): InboxListing {
  const pendingCount = member(reply, 'pending_count');
  const hasMore = member(reply, 'has_more');
  const cursor = member(reply, 'next_cursor');
  if (!isCount(pendingCount) || typeof hasMore !== 'boolean') reject();
  if (hasMore && !isValidCursor(cursor)) reject();
  const entries = list(reply);
  if (entries.length > maxInboxItems || entries.length > pendingCount) reject();
  if (hasMore && entries.length === 0) reject();
  const items = entries.map(readInboxItem);
  if (new Set(items.map((item) => item.id)).size !== items.length) reject();
  const listing = { items, pendingCount: pendingCount + 0 };
  return hasMore ? { ...listing, nextCursor: cursor as string } : listing;
}
