import { readRows } from './historyPage';
import { readMessage, type Message } from './message';
import { readRoom, type Room } from './room';
import { identifier, isCount, isObject, list, reject } from './values';

export interface DiscussionPage {
  readonly room: Room;
  readonly head: number;
  readonly rows: readonly Message[];
  readonly root?: Message;
  readonly focus?: Message;
}

export interface ThreadRequest {
  readonly message_id: string;
}

const maxActivities = 50;
const cursorPattern = /^[A-Za-z0-9_-]{1,256}$/;

function given(value: unknown): boolean {
  return value !== undefined && value !== null;
}

// A thread page around a message of the expected topic; any failed check rejects it.
export function readDiscussionPage(expected: Room, request: ThreadRequest, reply: unknown): DiscussionPage {
  if (!isObject(reply)) reject();
  const room = readRoom('topic', reply.topic);
  const head = reply.head_sequence;
  if (room === undefined || room.id !== expected.id || room.conversation !== expected.conversation) reject();
  if (room.visibility === undefined || !isCount(head) || room.readThrough > head) reject();

  const conversation = room.conversation;
  const message = (value: unknown): Message => {
    const read = readMessage(conversation, value);
    if (read === undefined || read.sequence > head) reject();
    return read;
  };

  const rows = readRows(list(reply), conversation, (row) => row.sequence <= head);
  const root = given(reply.root) ? message(reply.root) : undefined;
  if (root !== undefined && (root.quote || rows.some((row) => row.sequence <= root.sequence))) reject();
  const focus = given(reply.focus) ? message(reply.focus) : undefined;
  if (root === undefined && (focus === undefined || focus.id !== request.message_id)) reject();

  if (given(reply.activities)) {
    const activities = list(reply.activities);
    if (activities.length > maxActivities) reject();
    const roots = new Set<string>();
    let previous = Number.POSITIVE_INFINITY;
    for (const activity of activities) {
      const started = message(isObject(activity) ? activity.root : undefined);
      const last = isObject(activity) ? activity.last_sequence : undefined;
      const firstUnread = isObject(activity) ? activity.first_unread_id : undefined;
      if (started.quote || roots.has(started.id)) reject();
      if (identifier('msg', firstUnread) === undefined) reject();
      if (!isCount(last) || last < started.sequence || last > head || last >= previous) reject();
      roots.add(started.id);
      previous = last;
    }
  }
  if (given(reply.receipt)) message(reply.receipt);
  for (const key of ['previous_cursor', 'next_cursor']) {
    const cursor = reply[key];
    if (given(cursor) && cursor !== '' && (typeof cursor !== 'string' || !cursorPattern.test(cursor))) {
      reject();
    }
  }

  const page: DiscussionPage = { room, head: head + 0, rows };
  return { ...page, ...(root && { root }), ...(focus && { focus }) };
}
