import { readParticipant, type Participant } from './participant';
import {
  avatar,
  count,
  identifier,
  isObject,
  member,
  name,
  nonEmptyName,
  oneOf,
  preview,
  time,
  type JsonObject,
} from './values';

export interface ReplyPreview {
  readonly id: string;
  readonly actorName: string;
  readonly actorType?: 'agent' | 'human';
  readonly owner?: string;
  readonly text?: string;
}

export interface Message {
  readonly id: string;
  readonly sequence: number;
  readonly actorName: string;
  readonly actorType: string;
  readonly text?: string;
  readonly owner: string;
  readonly avatar?: string;
  readonly actor?: string;
  readonly quote: boolean;
  readonly replyTo?: string;
  readonly replyActor?: string;
  readonly replyPreview?: ReplyPreview;
  readonly replyText?: string;
  readonly replyRequest?: Participant;
  readonly answered: boolean;
  readonly title?: string;
  readonly files?: readonly string[];
  // Milliseconds since the epoch; NaN when missing or unreadable.
  readonly date: number;
}

export const maxMessageUnits = 40000;
const maxFiles = 10;

function put(record: Record<string, unknown>, key: string, value: unknown): void {
  if (value !== undefined) record[key] = value;
}

function readFiles(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value
    .slice(0, maxFiles)
    .map((entry) => name(member(entry, 'name')))
    .filter((file) => file !== '');
}

// One message of the expected conversation, or nothing.
export function readMessage(conversation: string, entry: unknown): Message | undefined {
  if (!isObject(entry) || entry.conversation_id !== conversation) return undefined;
  const id = identifier('msg', entry.message_id);
  const sequence = count(entry.sequence);
  const actorName = nonEmptyName(entry.actor_name);
  const actorType = entry.actor_type;
  if (id === undefined || sequence === 0 || actorName === undefined) return undefined;
  if (typeof actorType !== 'string' || actorType === '') return undefined;
  const payload = isObject(entry.payload) ? entry.payload : ({} as JsonObject);
  const body = typeof payload.text === 'string' ? payload.text : undefined;
  if (body !== undefined && body.length > maxMessageUnits) return undefined;

  const record: Record<string, unknown> = {
    id,
    sequence,
    actorName,
    actorType,
    owner: name(entry.sender_display_name) || actorName,
    quote: entry.is_quote === true,
    answered: identifier('msg', member(entry.reply_request, 'answered_by')) !== undefined,
    date: time(entry.created_at),
  };
  put(record, 'text', body);
  put(record, 'avatar', avatar(entry.sender_avatar_url));
  put(record, 'actor', identifier(actorType === 'agent' ? 'agtc' : 'usr', entry.actor_id));

  const replyTo = identifier('msg', entry.reply_to);
  if (replyTo !== undefined && replyTo !== id) {
    record.replyTo = replyTo;
    const quoted = entry.reply_preview;
    if (isObject(quoted) && quoted.message_id === replyTo) {
      const replyActor = nonEmptyName(quoted.actor_name);
      record.replyText = name(quoted.text);
      if (replyActor !== undefined) {
        record.replyActor = replyActor;
        const shown: Record<string, unknown> = { id: replyTo, actorName: replyActor };
        put(shown, 'actorType', oneOf(quoted.actor_type, ['agent', 'human'] as const));
        put(shown, 'owner', nonEmptyName(quoted.sender_display_name));
        put(shown, 'text', preview(quoted.text));
        record.replyPreview = shown;
      }
    }
  }
  put(record, 'replyRequest', readParticipant(entry.reply_request));
  put(record, 'title', nonEmptyName(payload.title));
  put(record, 'files', readFiles(entry.attachments));
  return record as unknown as Message;
}
