// Test support: topic records, history rows and a store whose operations are spies.

import { vi } from 'vitest';
import type { Message, Room } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import { initialView, type View } from '../../core/store/view';

export function topic(id: string, patch: Partial<Room> = {}): Room {
  return {
    kind: 'topic',
    id,
    conversation: `conv_${id}`,
    system: false,
    name: `Topic ${id}`,
    canSend: true,
    visibility: 'public',
    topicState: 'open',
    topicType: 'discussion',
    activity: 1_700_000_000_000,
    presence: 'unknown',
    readThrough: 0,
    unread: 0,
    revision: 0,
    ...patch,
  };
}

export function entry(sequence: number, patch: Partial<Message> = {}): Message {
  return {
    id: `msg_${sequence}`,
    sequence,
    actorName: `Person ${sequence}`,
    actorType: 'human',
    owner: `Person ${sequence}`,
    text: `Message number ${sequence}`,
    quote: false,
    answered: false,
    date: Date.UTC(2026, 0, 5, 9, 30),
    ...patch,
  };
}

export function workspaceView(patch: Partial<View> = {}): View {
  return { ...initialView('1.0', 'workspace'), synced: true, page: 'topics', loaded: { topics: true }, ...patch };
}

export type FakeStore = DesktopStore & {
  readonly [K in 'select' | 'refresh' | 'refreshInbox' | 'openInboxSource' | 'navigate' | 'editDraft' | 'markRead' | 'refreshPreparations']: ReturnType<typeof vi.fn>;
};

export function fakeStore(markResult = true): FakeStore {
  return {
    select: vi.fn(),
    refresh: vi.fn(async () => undefined),
    refreshInbox: vi.fn(async () => undefined),
    openInboxSource: vi.fn(async () => undefined),
    navigate: vi.fn(),
    editDraft: vi.fn(),
    discardKeptDraft: vi.fn(),
    markRead: vi.fn(async () => markResult),
    refreshPreparations: vi.fn(async () => undefined),
  } as unknown as FakeStore;
}
