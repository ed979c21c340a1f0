// Test support: a store whose operations are spies, and rooms, rows and views built from
// the runtime's own record shapes.
import { vi } from 'vitest';
import { readHistoryPage, readMessage, readParticipant, readRoom, type Message, type Room } from '../core/records';
import type { DesktopStore } from '../core/store/DesktopStore';
import type { PostingAccess } from '../core/store/draft';
import { dmEntry, messageEntry, topicEntry } from '../core/store/fakeDesktop';
import { initialView, type View } from '../core/store/view';

export function fakeStore() {
  const store = {
    select: vi.fn(),
    refresh: vi.fn(() => Promise.resolve()),
    markRead: vi.fn((_room: Room, _sequence: number) => Promise.resolve(true)),
    refreshPreparations: vi.fn(() => Promise.resolve()),
    editDraft: vi.fn(),
    send: vi.fn(() => Promise.resolve()),
    checkDraft: vi.fn(() => Promise.resolve()),
    discardDraft: vi.fn(),
    discardKeptDraft: vi.fn(),
    confirmResend: vi.fn(),
    findMentions: vi.fn((_room: Room, _query: string) => Promise.resolve([] as unknown[])),
    checkTopicPosting: vi.fn((_room: Room) => Promise.resolve<PostingAccess>('failed')),
  };
  return { store, desktop: store as unknown as DesktopStore };
}

export function dmRoom(n: number, extra: Record<string, unknown> = {}): Room {
  const room = readRoom('dm', dmEntry(n, extra));
  if (room === undefined) throw new Error('bad room');
  return room;
}

export function topicRoom(n: number, extra: Record<string, unknown> = {}): Room {
  const room = readRoom('topic', topicEntry(n, extra));
  if (room === undefined) throw new Error('bad topic');
  return room;
}

export function row(room: Room, sequence: number, extra: Record<string, unknown> = {}): Message {
  const message = readMessage(room.conversation, messageEntry(room.conversation, sequence, extra));
  if (message === undefined) throw new Error('bad message');
  return message;
}

export function historyOf(room: Room, entries: readonly Record<string, unknown>[], extra: Record<string, unknown> = {}) {
  return readHistoryPage(room, { items: entries, ...extra });
}

export function participant(entry: Record<string, unknown>) {
  const value = readParticipant(entry);
  if (value === undefined) throw new Error('bad participant');
  return value;
}

export function viewWith(patch: Partial<View> = {}): View {
  return {
    ...initialView('0.2.67', 'workspace'),
    // Online after a sync, unless a test says otherwise.
    synced: true,
    page: 'dms',
    account: { id: 'usr_00000000000000000000000000000001', name: 'Ada' },
    loaded: { dms: true },
    ...patch,
  };
}
