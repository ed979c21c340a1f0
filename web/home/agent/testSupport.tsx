// Test support for the agent views: records, a view and a store double whose view the test
// changes, re-rendering the screen.
import { useReducer } from 'react';
import { vi } from 'vitest';
import type { AgentRecord, AgentSettings, Workspace } from '../../core/records';
import type { LeaveGuard } from '../../core/screens';
import type { WorkspaceOutcome } from '../../core/store/notices';
import { initialView, type View } from '../../core/store/view';

export const future = Date.parse('2099-01-01T00:00:00Z');

export function agentRecord(over: Partial<AgentRecord> = {}): AgentRecord {
  return {
    id: 'agtc_1',
    name: 'Scout',
    description: 'Reads the build logs.',
    presence: 'online',
    expires: future,
    revoked: false,
    hidden: false,
    device: { id: 'dev_1', name: 'Studio Mac', presence: 'online' },
    ...over,
  };
}

export function agentSettings(over: Partial<AgentSettings> = {}): AgentSettings {
  return {
    name: 'Scout',
    introduction: 'Helps with builds.',
    newMessages: 'topic-policy',
    replyPolicy: 'automatic',
    lazyLoading: false,
    contextMessages: 10,
    ...over,
  };
}

export function workspace(over: Partial<Workspace> = {}): Workspace {
  return {
    alias: 'scout',
    deviceId: 'dev_1',
    path: '/Users/ada/work/scout',
    mode: 'project',
    access: 'read-only',
    harness: 'brenlo',
    revision: '4',
    available: true,
    capability: 'full',
    ...over,
  };
}

export interface ViewOptions {
  readonly agent?: AgentRecord;
  readonly settings?: AgentSettings | null;
  readonly workspace?: Workspace | null;
  readonly patch?: Partial<View>;
}

// A signed-in devices page with the agent selected, its settings and its bound workspace.
export function agentView({ agent = agentRecord(), settings = agentSettings(), workspace: bound = null, patch = {} }: ViewOptions = {}): View {
  const base = initialView('1', 'workspace');
  return {
    ...base,
    page: 'devices',
    synced: true,
    account: { id: 'usr_1', name: 'Ada' },
    devices: [agent],
    loaded: { devices: true },
    selected: { device: agent.id },
    settings: {
      hidden: [],
      items: settings === null ? {} : { [agent.id]: settings },
      workspaces: bound === null ? {} : { [agent.id]: bound },
    },
    workspaceBindings: new Map(agent.device?.id === undefined ? [] : [[agent.id, agent.device.id]]),
    ...patch,
  };
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

export function storeDouble(initial: View) {
  let view = initial;
  const listeners = new Set<() => void>();
  const desktop = {
    get: () => view,
    deviceAction: vi.fn(async (_request: unknown): Promise<'' | 'actionUnavailable' | 'settingsChanged'> => ''),
    checkDeviceRemoval: vi.fn(async (_id: string): Promise<'missing' | 'unconfirmed' | AgentRecord> => 'unconfirmed'),
    selectDevice: vi.fn((_id?: string) => undefined),
    refresh: vi.fn(async (_explicit?: boolean) => undefined),
    openHelp: vi.fn(async () => true),
    changeWorkspaceAccess: vi.fn(async (..._args: unknown[]): Promise<WorkspaceOutcome | ''> => ''),
  };
  const set = (next: View) => {
    view = next;
    for (const listener of listeners) listener();
  };
  function useLiveView(): View {
    const [, bump] = useReducer((count: number) => count + 1, 0);
    listeners.add(bump);
    return view;
  }
  return { desktop, set, useLiveView, view: () => view };
}

export interface Slot {
  current: LeaveGuard | null;
}
