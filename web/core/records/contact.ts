import { avatar, identifier, listOf, member, nonEmptyName, oneOf } from './values';

export type Friendship = 'friends' | 'incoming' | 'outgoing';

export interface Contact {
  readonly id: string;
  readonly name: string;
  readonly detail: Friendship;
  readonly avatar?: string;
}

export function readContact(entry: unknown): Contact | undefined {
  const id = identifier('usr', member(entry, 'id'));
  const name = nonEmptyName(member(entry, 'display_name'));
  const detail = oneOf(member(entry, 'friendship'), ['friends', 'incoming', 'outgoing'] as const);
  if (id === undefined || name === undefined || detail === undefined) return undefined;
  const picture = avatar(member(entry, 'avatar_url'));
  return picture === undefined ? { id, name, detail } : { id, name, detail, avatar: picture };
}

export function readContacts(reply: unknown): Contact[] {
  return listOf(reply, readContact);
}
