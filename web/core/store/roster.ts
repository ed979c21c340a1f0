// Trust in an agent's working copy: a workspace is shown, and access to the user's files
// offered, only when the agent, its device and the binding were confirmed by a trusted read.

import type { AgentRecord, Workspace } from '../records';
import { authorizationState } from './authorization';
import type { View } from './view';

export function boundWorkspace(view: View, record: AgentRecord, now: number = Date.now()): Workspace | undefined {
  if (view.account === undefined || view.workspaceLoadFailed) return undefined;
  if (view.removed.has(record.id) || view.unconfirmedRemovals.has(record.id)) return undefined;
  if (authorizationState(record, now) !== 'active') return undefined;
  const device = record.device?.id;
  const workspaces = view.settings?.workspaces;
  if (device === undefined || workspaces === undefined || !Object.hasOwn(workspaces, record.id)) {
    return undefined;
  }
  const workspace = workspaces[record.id];
  if (workspace === undefined || workspace.deviceId !== device) return undefined;
  return view.workspaceBindings.get(record.id) === device ? workspace : undefined;
}

// The bindings after a devices read: an active agent keeps its device binding only when
// the read is trusted or the binding already names that same device.
export function rebind(
  devices: readonly AgentRecord[],
  current: ReadonlyMap<string, string>,
  trusted: boolean,
  now: number,
): Map<string, string> {
  const bindings = new Map<string, string>();
  for (const record of devices) {
    const device = record.device?.id;
    if (device === undefined || authorizationState(record, now) !== 'active') continue;
    if (trusted || current.get(record.id) === device) bindings.set(record.id, device);
  }
  return bindings;
}

// Workspace revisions are unsigned 64-bit integers written in canonical decimal.
export function isNextRevision(next: string, previous: string): boolean {
  try {
    return BigInt(next) === BigInt(previous) + 1n;
  } catch {
    return false;
  }
}
