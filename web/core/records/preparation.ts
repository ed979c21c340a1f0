import type { Room, RoomKind } from './room';
import { identifier, list, member, nonEmptyName, time } from './values';

export interface Preparation {
  readonly kind: RoomKind;
  readonly conversation: string;
  readonly message: string;
  readonly agent: string;
  readonly name: string;
  readonly expires: number;
}

const maxRead = 20;

// Agents preparing a reply in a room; bad entries, repeats and entries of another
// room are dropped.
export function readPreparations(room: Room, reply: unknown): Preparation[] {
  const result: Preparation[] = [];
  const seen = new Set<string>();
  for (const entry of list(reply).slice(0, maxRead)) {
    const message = identifier('msg', member(entry, 'message_id'));
    const agent = identifier('agtc', member(entry, 'agent_id'));
    const agentName = nonEmptyName(member(entry, 'agent_name'));
    const expires = time(member(entry, 'expires_at'));
    const conversation = member(entry, 'conversation_id');
    const kind = member(entry, 'conversation_kind');
    if (message === undefined || agent === undefined || agentName === undefined) continue;
    if (Number.isNaN(expires)) continue;
    if (conversation !== undefined && conversation !== room.conversation) continue;
    if (kind !== undefined && kind !== room.kind) continue;
    const pair = `${message} ${agent}`;
    if (seen.has(pair)) continue;
    seen.add(pair);
    result.push({ kind: room.kind, conversation: room.conversation, message, agent, name: agentName, expires });
  }
  return result;
}
