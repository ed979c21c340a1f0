import { count, member } from './values';

export interface UnreadCount {
  readonly count: number;
  // False where the reply only says whether anything is unread (the count is then 1 or 0).
  readonly counted: boolean;
}

// The unread count, or undefined when the reply has none (the store keeps its count).
export function readUnreadCount(reply: unknown): UnreadCount | undefined {
  const value = member(reply, 'unread_count');
  if (typeof value === 'number') return { count: count(value), counted: true };
  const flag = member(reply, 'unread');
  if (typeof flag === 'boolean') return { count: flag ? 1 : 0, counted: false };
  return undefined;
}
