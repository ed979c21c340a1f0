// Test support for the home views: plain records, a view, and a store whose operations
// are spies.

import { vi } from 'vitest';
import type { AgentRecord, Contact, Room } from '../core/records';
import type { DesktopStore } from '../core/store/DesktopStore';
import { initialView, type View } from '../core/store/view';

export const FUTURE = Date.UTC(2099, 0, 1);
export const PAST = Date.UTC(2000, 0, 1);

export function room(kind: Room['kind'], id: string, extra: Partial<Room> = {}): Room {
  return {
    kind,
    id,
    conversation: id,
    system: false,
    name: id,
    canSend: true,
    activity: 0,
    presence: 'unknown',
    readThrough: 0,
    unread: 0,
    revision: 0,
    ...extra,
  };
}

export function agent(id: string, extra: Partial<AgentRecord> = {}): AgentRecord {
  return {
    id,
    name: id,
    description: '',
    presence: 'online',
    expires: FUTURE,
    revoked: false,
    hidden: false,
    ...extra,
  };
}

export function contact(id: string, detail: Contact['detail'], name = id): Contact {
  return { id, name, detail };
}

export function makeView(extra: Partial<View> = {}): View {
  // Online after a sync, unless a test says otherwise.
  return { ...initialView('1.2.3', 'workspace'), synced: true, ...extra };
}

export type FakeStore = DesktopStore & {
  readonly [K in 'select' | 'navigate' | 'selectDevice' | 'logout' | 'openAgentDM' | 'openHelp' | 'refresh']: ReturnType<
    typeof vi.fn
  >;
};

export function fakeStore(): FakeStore {
  return {
    select: vi.fn(),
    navigate: vi.fn(),
    selectDevice: vi.fn(),
    logout: vi.fn(() => Promise.resolve()),
    openAgentDM: vi.fn(() => Promise.resolve(true)),
    openHelp: vi.fn(() => Promise.resolve(true)),
    refresh: vi.fn(() => Promise.resolve()),
    localModel: vi.fn(() => Promise.resolve(true)),
    listModels: vi.fn(() => Promise.resolve([])),
    get: vi.fn(() => makeView()),
  } as unknown as FakeStore;
}
