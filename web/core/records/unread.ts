import { count, member } from './values';

// The unread count, or undefined when the reply has none (the store keeps its count).
export function readUnreadCount(reply: unknown): number | undefined {
  const value = member(reply, 'unread_count');
  if (typeof value === 'number') return count(value);
  const flag = member(reply, 'unread');
  if (typeof flag === 'boolean') return flag ? 1 : 0;
  return undefined;
}
