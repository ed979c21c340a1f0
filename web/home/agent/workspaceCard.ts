// What the workspace card says and offers, from the view alone.
import { accessChoices, type AgentRecord, type GrantableAccess, type Workspace } from '../../core/records';
import { authorizationState } from '../../core/store/authorization';
import { isOnline, type View } from '../../core/store/view';

export function isManageable(workspace: Workspace | undefined): boolean {
  return workspace !== undefined && (accessChoices(workspace).length > 0 || workspace.access !== 'read-only');
}

export function workspaceStateKey(
  view: View,
  agent: AgentRecord,
  workspace: Workspace | undefined,
  editing: boolean,
  now: number = Date.now(),
): string | undefined {
  if (workspace !== undefined) {
    if (!isOnline(view)) return 'workspaceOffline';
    if (editing && isManageable(workspace)) return 'workspaceFinishSettings';
    return undefined;
  }
  if (view.account === undefined || authorizationState(agent, now) !== 'active' || view.unconfirmedRemovals.has(agent.id)) {
    return 'workspaceVerify';
  }
  if (agent.device?.id === undefined) return 'workspaceUnbound';
  const workspaces = view.settings?.workspaces;
  if (workspaces !== undefined && view.workspaceBindings.get(agent.id) !== agent.device.id) return 'workspaceVerifyOnline';
  if (view.workspaceLoadFailed) return 'workspaceLoadFailed';
  if (view.settings !== undefined) return workspaces !== undefined ? 'workspaceNotLocal' : 'workspaceLegacy';
  return 'checkingList';
}

export function toolHintKey(workspace: Workspace, choices: readonly GrantableAccess[]): string | undefined {
  if (!workspace.available) return 'workspaceUnavailable';
  if (choices.length === 0) return 'workspaceNoTools';
  if (workspace.harness === 'codex') return 'workspaceCodex';
  if (choices.includes('workspace-full')) return undefined;
  return 'workspaceReadTools';
}

export interface WorkspaceResult {
  readonly key: string;
  readonly revision?: string;
}

export function shownResultKey(
  result: WorkspaceResult | null,
  workspace: Workspace | undefined,
  toolHint: string | undefined,
): string | undefined {
  if (result === null) return undefined;
  if (result.revision !== undefined && result.revision !== workspace?.revision) return undefined;
  if (result.key === 'workspaceAccessUnavailable' && toolHint === 'workspaceUnavailable') return 'workspaceAccessNotIncreased';
  return result.key;
}

const refreshResults = new Set(['workspaceUnconfirmed', 'workspaceRejected', 'workspaceChanged', 'workspaceAccessUnavailable']);
const refreshStates = new Set(['workspaceLoadFailed', 'workspaceOffline', 'workspaceVerifyOnline']);

export function offersRefresh(
  view: View,
  agent: AgentRecord,
  stateKey: string | undefined,
  toolHint: string | undefined,
  shown: string | undefined,
  now: number = Date.now(),
): boolean {
  if (view.unconfirmedRemovals.has(agent.id)) return false;
  if (toolHint === 'workspaceUnavailable') return true;
  if (stateKey !== undefined && refreshStates.has(stateKey)) return true;
  if (stateKey === 'workspaceVerify') {
    const state = authorizationState(agent, now);
    if (state !== 'revoked' && state !== 'expired') return true;
  }
  return shown !== undefined && refreshResults.has(shown);
}
