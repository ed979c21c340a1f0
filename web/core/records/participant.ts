import { avatar, identifier, listOf, member, name, nonEmptyName, oneOf, presence, type Presence } from './values';

export interface Participant {
  readonly type: 'human' | 'agent';
  readonly id: string;
  readonly name: string;
  readonly owner: string;
  readonly avatar?: string;
  readonly presence: Presence;
}

export function readParticipant(entry: unknown): Participant | undefined {
  const type = oneOf(member(entry, 'type'), ['human', 'agent'] as const);
  if (type === undefined) return undefined;
  const id = identifier(type === 'human' ? 'usr' : 'agtc', member(entry, 'id'));
  const shown = nonEmptyName(member(entry, 'name'));
  if (id === undefined || shown === undefined) return undefined;
  const record: Participant = {
    type,
    id,
    name: shown,
    owner: name(member(entry, 'owner_display_name')),
    presence: presence(member(entry, 'online_status')),
  };
  const picture = avatar(member(entry, 'avatar_url'));
  return picture === undefined ? record : { ...record, avatar: picture };
}

export function readParticipants(reply: unknown): Participant[] {
  return listOf(reply, readParticipant);
}
