import { readMessage, type Message } from './message';
import { roomRevision, type Room } from './room';
import { identifier, isObject, list, presence, reject, type Presence } from './values';

export interface HistoryPage {
  readonly rows: readonly Message[];
  readonly revision: number;
  readonly presence?: Readonly<Record<string, Presence>>;
}

export const maxHistoryRows = 50;

// Reads a page's rows: every entry a message of the conversation, ids unique and
// sequences strictly increasing; any failure rejects the page.
export function readRows(
  entries: readonly unknown[],
  conversation: string,
  accept: (message: Message) => boolean = () => true,
): Message[] {
  if (entries.length > maxHistoryRows) reject();
  const rows: Message[] = [];
  const seen = new Set<string>();
  let previous = 0;
  for (const entry of entries) {
    const message = readMessage(conversation, entry);
    if (message === undefined || !accept(message)) reject();
    if (message.sequence <= previous || seen.has(message.id)) reject();
    previous = message.sequence;
    seen.add(message.id);
    rows.push(message);
  }
  return rows;
}

export function readHistoryPage(room: Room, reply: unknown): HistoryPage {
  if (isObject(reply) && reply.conversation_id !== undefined && reply.conversation_id !== room.conversation) {
    reject();
  }
  const rows = readRows(list(reply), room.conversation);
  const revision = isObject(reply) ? roomRevision(room.kind, reply) : 0;
  const reported = isObject(reply) ? reply.agent_presence : undefined;
  if (!isObject(reported)) return { rows, revision };
  const map: Record<string, Presence> = {};
  for (const [key, value] of Object.entries(reported)) {
    if (identifier('agtc', key) !== undefined) map[key] = presence(value);
  }
  return { rows, revision, presence: map };
}
