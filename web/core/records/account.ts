import { avatar, identifier, member, nonEmptyName, reject } from './values';

export interface Account {
  readonly id: string;
  readonly name: string;
  readonly avatar?: string;
}

// The reply of `account`; rejected unless it names a human with an id and a name.
export function readAccount(reply: unknown): Account {
  const actor = member(reply, 'actor');
  const user = member(reply, 'user');
  const id = identifier('usr', member(actor, 'id'));
  const name = nonEmptyName(member(user, 'display_name'));
  if (id === undefined || name === undefined || member(actor, 'type') !== 'human') reject();
  const picture = avatar(member(user, 'avatar_url'));
  return picture === undefined ? { id, name } : { id, name, avatar: picture };
}
