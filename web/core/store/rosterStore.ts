// The roster: agents' credentials and settings, workspace access, device actions and the
// local model.

import { ipcError, isGone, type DesktopRequest } from '../ipc';
import {
  accessChoices,
  invalidResponse,
  isObject,
  isValidSettings,
  readAgentRecords,
  readAgentSettings,
  readModelCatalog,
  readModelReport,
  readSettingsBundle,
  type AgentRecord,
  type AgentSettings,
  type ModelOption,
  type ProviderFormat,
  type Workspace,
  type WorkspaceAccess,
} from '../records';
import { authorizationState } from './authorization';
import { DraftStore } from './draftStore';
import {
  isListModelsNotice,
  listModelsNotice,
  localModelNotice,
  workspaceFailure,
  type DeviceActionOutcome,
  type LocalModelOp,
  type WorkspaceOutcome,
} from './notices';
import { boundWorkspace, isNextRevision, rebind } from './roster';
import type { Scope } from './storeBase';
import { adding, omit, token, without, withoutKey } from './values';
import { isCutList, isOnline, withListCut, type View } from './view';

export interface ManualProvider {
  readonly format: ProviderFormat;
  readonly base_url: string;
  readonly key?: string | null;
}

export interface ModelUpdate {
  readonly model: string | null;
  readonly manual: ManualProvider | null;
}

export type LocalModelRequest =
  | { readonly op: 'local_model' }
  | { readonly op: 'check_local_model' }
  | { readonly op: 'save_local_model'; readonly settings: ModelUpdate };

export type DeviceRequest =
  | { readonly op: 'hide_agent'; readonly id: string }
  | { readonly op: 'remove_agent'; readonly id: string }
  | {
      readonly op: 'save_settings';
      readonly id: string;
      readonly settings: AgentSettings;
      readonly expected: AgentSettings;
    };

export type HelpTarget = 'contacts' | 'agent_cli_setup';
export type RosterMode = 'snapshot' | 'live' | 'synced';

// Only a whole devices list lets an agent's absence be believed.
function complete(reply: unknown): boolean {
  return isObject(reply) && Array.isArray(reply.items) && reply.has_more === false;
}

// The native records refuse members they do not declare, so only these are sent.
function manualProvider(provider: ManualProvider): ManualProvider {
  const { format, base_url: baseUrl, key } = provider;
  return key === undefined ? { format, base_url: baseUrl } : { format, base_url: baseUrl, key };
}

function modelUpdate(update: ModelUpdate): ModelUpdate {
  return { model: update.model, manual: update.manual === null ? null : manualProvider(update.manual) };
}

export abstract class RosterStore extends DraftStore {
  // ---- roster --------------------------------------------------------------------------

  protected setRoster(patch: Partial<View>, trusted = false): void {
    let applied = patch;
    if (patch.devices !== undefined) {
      const bindings = rebind(patch.devices, this.view.workspaceBindings, trusted, this.now());
      applied = { ...applied, workspaceBindings: bindings };
    }
    const merged: View = { ...this.view, ...applied };
    const workspaces = merged.settings?.workspaces;
    if (merged.settings !== undefined && workspaces !== undefined) {
      const now = this.now();
      const kept: Record<string, Workspace> = {};
      for (const record of merged.devices) {
        const workspace = boundWorkspace(merged, record, now);
        if (workspace !== undefined) kept[record.id] = workspace;
      }
      applied = { ...applied, settings: { ...merged.settings, workspaces: kept } };
    }
    this.setChanged(applied);
  }

  protected denyWorkspace(agentId: string): void {
    this.rosterRequiresOnline = true;
    this.setRoster({ workspaceBindings: withoutKey(this.view.workspaceBindings, agentId) });
  }

  protected async loadRoster(scope: Scope, mode: RosterMode = 'snapshot'): Promise<boolean> {
    if (this.scope !== scope) return false;
    const roster = token();
    this.roster = roster;
    const counts = () => this.scope === scope && this.roster === roster;
    const live = this.rosterRequiresOnline || mode === 'live';
    let devicesFailed = false;

    const devices = (async () => {
      try {
        const reply = await this.read(scope, { op: 'devices' }, !live);
        if (!counts()) return;
        const removed = this.view.removed;
        const records = readAgentRecords(reply).filter((record) => !removed.has(record.id));
        const trusted = live || mode === 'synced';
        if (!trusted) {
          // A cache cannot bring back a revoked agent as active.
          const positions = new Map<string, number>();
          records.forEach((record, index) => {
            if (!positions.has(record.id)) positions.set(record.id, index);
          });
          for (const known of this.view.devices) {
            if (!known.revoked) continue;
            const index = positions.get(known.id);
            if (index === undefined) records.push(known);
            else records[index] = known;
          }
        }
        this.rosterRequiresOnline = false;
        const listsCut = withListCut(this.view.listsCut, 'devices', isCutList(reply));
        this.setRoster({ devices: records, loaded: { ...this.view.loaded, devices: true }, listsCut }, trusted);
      } catch (failure) {
        devicesFailed = true;
        if (!counts()) return;
        if (isGone(ipcError(failure))) {
          this.roster = token();
          this.rosterRequiresOnline = true;
          this.setRoster({ devices: [], settings: undefined, selected: omit(this.view.selected, 'device') });
        } else {
          this.setRoster({ workspaceLoadFailed: true });
        }
      }
    })();
    if (live) {
      await devices;
      if (!counts()) return false;
    }

    let settingsRead = false;
    try {
      const settings = readSettingsBundle(await this.call(scope, { op: 'settings' }));
      await devices;
      if (counts()) {
        this.setRoster({ settings, workspaceLoadFailed: devicesFailed });
        settingsRead = true;
      }
    } catch (failure) {
      await devices;
      if (counts()) {
        const gone = isGone(ipcError(failure));
        this.setRoster(gone ? { workspaceLoadFailed: true, settings: undefined } : { workspaceLoadFailed: true });
      }
    }
    return counts() && settingsRead && !devicesFailed && !this.view.workspaceLoadFailed;
  }

  protected startDeviceWrite(): void {
    this.deviceWrite = true;
    this.roster = token();
  }

  async changeWorkspaceAccess(
    agentId: string,
    workspace: Workspace | undefined,
    mode: WorkspaceAccess,
  ): Promise<WorkspaceOutcome | ''> {
    const scope = this.scope;
    const view = this.view;
    const record = view.devices.find((entry) => entry.id === agentId);
    if (
      scope === undefined ||
      record === undefined ||
      workspace === undefined ||
      this.deviceWrite ||
      view.page !== 'devices' ||
      view.selected.device !== agentId ||
      boundWorkspace(view, record, this.now()) !== workspace ||
      mode === workspace.access ||
      (mode !== 'read-only' && !(accessChoices(workspace) as WorkspaceAccess[]).includes(mode))
    ) {
      return 'workspaceChanged';
    }
    if (!isOnline(view)) return 'workspaceOffline';
    this.startDeviceWrite();
    const selection = this.selection;
    try {
      let outcome: WorkspaceOutcome | undefined;
      try {
        const reply = await this.call(scope, {
          op: 'workspace_access',
          id: agentId,
          alias: workspace.alias,
          expected_revision: workspace.revision,
          mode,
        });
        if (!isObject(reply) || reply.id !== workspace.alias || reply.workspace_access !== mode) {
          outcome = 'workspaceUnconfirmed';
        }
      } catch (failure) {
        const error = ipcError(failure);
        if (this.scope !== scope) {
          outcome = 'workspaceUnconfirmed';
        } else {
          if (error.status === 403 || error.status === 404 || error.status === 410) this.denyWorkspace(agentId);
          outcome = workspaceFailure(error);
        }
      }
      if (this.scope !== scope) return 'workspaceUnconfirmed';
      const reloaded = await this.loadRoster(scope);
      if (outcome !== undefined) return outcome;
      if (!reloaded || this.selection !== selection) return 'workspaceUnconfirmed';
      const fresh = this.view.devices.find((entry) => entry.id === agentId);
      const now = fresh === undefined ? undefined : boundWorkspace(this.view, fresh, this.now());
      const confirmed =
        now !== undefined &&
        now.alias === workspace.alias &&
        now.deviceId === workspace.deviceId &&
        now.path === workspace.path &&
        now.mode === workspace.mode &&
        now.harness === workspace.harness &&
        now.access === mode &&
        (mode === 'read-only' || (accessChoices(now) as WorkspaceAccess[]).includes(mode)) &&
        isNextRevision(now.revision, workspace.revision);
      return confirmed ? '' : 'workspaceUnconfirmed';
    } finally {
      if (this.scope === scope) this.deviceWrite = false;
    }
  }

  async deviceAction(request: DeviceRequest): Promise<DeviceActionOutcome | ''> {
    const scope = this.scope;
    const view = this.view;
    const record = view.devices.find((entry) => entry.id === request.id);
    if (scope === undefined || record === undefined || this.deviceWrite) return 'actionUnavailable';
    if (request.op === 'hide_agent' && !record.revoked) return 'actionUnavailable';
    if (request.op === 'remove_agent' && view.unconfirmedRemovals.has(request.id)) return 'actionUnavailable';
    if (
      request.op === 'save_settings' &&
      !(
        authorizationState(record, this.now()) === 'active' &&
        isValidSettings(request.settings) &&
        isValidSettings(request.expected)
      )
    ) {
      return 'actionUnavailable';
    }
    const id = request.id;
    // Only the members the native side reads: its settings records refuse any other.
    const sent: DesktopRequest =
      request.op === 'save_settings'
        ? {
            op: request.op,
            id,
            settings: readAgentSettings(request.settings) as AgentSettings,
            expected: readAgentSettings(request.expected) as AgentSettings,
          }
        : { op: request.op, id };
    this.startDeviceWrite();
    try {
      const reply = await this.call(scope, sent);
      if (this.scope !== scope) return 'actionUnavailable';
      this.roster = token();
      if (request.op === 'hide_agent') {
        this.set({ hidden: adding(this.view.hidden, id) });
      } else if (request.op === 'remove_agent') {
        const current = this.view;
        const settings =
          current.settings === undefined
            ? undefined
            : { ...current.settings, items: omit(current.settings.items as Record<string, AgentSettings>, id) };
        this.setRoster({
          devices: current.devices.filter((entry) => entry.id !== id),
          removed: adding(current.removed, id),
          selected: omit(current.selected, 'device'),
          settings,
          preparations: current.preparations.filter((p) => p.agent !== id),
        });
      } else {
        const saved = readAgentSettings(reply);
        const settings = this.view.settings;
        if (saved === undefined || settings === undefined) throw invalidResponse;
        this.setRoster({ settings: { ...settings, items: { ...settings.items, [id]: saved } } });
        const workspaces = this.view.settings?.workspaces;
        if (workspaces !== undefined && Object.hasOwn(workspaces, id)) await this.loadRoster(scope);
      }
      return this.scope === scope ? '' : 'actionUnavailable';
    } catch (failure) {
      const error = ipcError(failure);
      if (request.op === 'remove_agent') {
        const restarted = this.scope?.revision === scope.revision && error.code === 'revocation_unconfirmed';
        if (this.scope === scope || restarted) {
          this.set({ unconfirmedRemovals: adding(this.view.unconfirmedRemovals, id) });
        }
      } else if (request.op === 'save_settings' && this.scope === scope) {
        const gone = isGone(error);
        if (gone) this.denyWorkspace(id);
        if (gone || error.code === 'settings_changed') await this.loadRoster(scope);
        if (error.code === 'settings_changed') return 'settingsChanged';
      }
      return 'actionUnavailable';
    } finally {
      if (this.scope === scope) this.deviceWrite = false;
    }
  }

  async checkDeviceRemoval(agentId: string): Promise<'unconfirmed' | 'missing' | AgentRecord> {
    const scope = this.scope;
    if (scope === undefined || this.deviceWrite || !this.view.unconfirmedRemovals.has(agentId)) return 'unconfirmed';
    this.startDeviceWrite();
    const roster = this.roster;
    try {
      const [devicesReply, settingsReply] = await Promise.all([
        this.read(scope, { op: 'devices' }, false),
        this.call(scope, { op: 'settings' }),
      ]);
      if (this.scope !== scope || this.roster !== roster) return 'unconfirmed';
      const removed = this.view.removed;
      const devices = readAgentRecords(devicesReply).filter((record) => !removed.has(record.id));
      const settings = readSettingsBundle(settingsReply);
      const listed = devices.find((record) => record.id === agentId);
      if (listed === undefined) {
        const mentioned =
          Object.hasOwn(settings.items, agentId) ||
          (settings.workspaces !== undefined && Object.hasOwn(settings.workspaces, agentId));
        if (!complete(devicesReply) || mentioned) return 'unconfirmed';
      }
      const view = this.view;
      const selected =
        listed === undefined && view.selected.device === agentId ? omit(view.selected, 'device') : view.selected;
      this.setRoster(
        {
          devices,
          settings,
          workspaceLoadFailed: false,
          loaded: { ...view.loaded, devices: true },
          listsCut: withListCut(view.listsCut, 'devices', isCutList(devicesReply)),
          unconfirmedRemovals: without(view.unconfirmedRemovals, agentId),
          selected,
        },
        true,
      );
      return listed ?? 'missing';
    } catch {
      return 'unconfirmed';
    } finally {
      if (this.scope === scope) this.deviceWrite = false;
    }
  }

  // ---- local model ---------------------------------------------------------------------

  async localModel(request: LocalModelRequest): Promise<boolean> {
    const scope = this.scope;
    const state = this.view.localModel;
    if (scope === undefined || this.view.page !== 'home' || state.pending !== undefined) return false;
    const op: LocalModelOp = request.op;
    this.set({ localModel: { ...omit(state, 'notice'), pending: op } });
    const sent: DesktopRequest =
      request.op === 'save_local_model' ? { op, settings: modelUpdate(request.settings) } : { op };
    try {
      const reply = await this.call(scope, sent);
      if (this.scope !== scope) return false;
      const report = readModelReport(reply);
      this.set({ localModel: op === 'save_local_model' ? { report, notice: 'localModelSaved' } : { report } });
      return true;
    } catch (failure) {
      if (this.scope !== scope) return false;
      const error = ipcError(failure);
      const report = isGone(error) ? undefined : this.view.localModel.report;
      const notice = localModelNotice(op, error);
      this.set({ localModel: report === undefined ? { notice } : { report, notice } });
      return false;
    }
  }

  async listModels(connection: ManualProvider): Promise<ModelOption[] | undefined> {
    const scope = this.scope;
    const state = this.view.localModel;
    if (scope === undefined || this.view.page !== 'home' || state.pending !== undefined) return undefined;
    const kept = isListModelsNotice(state.notice) ? omit(state, 'notice') : state;
    this.set({ localModel: { ...kept, pending: 'list_local_models' } });
    try {
      const reply = await this.call(scope, { op: 'list_local_models', connection: manualProvider(connection) });
      if (this.scope !== scope) return undefined;
      const models = readModelCatalog(reply);
      this.set({ localModel: omit(this.view.localModel, 'pending') });
      return models;
    } catch (failure) {
      if (this.scope !== scope) return undefined;
      const notice = listModelsNotice(ipcError(failure));
      this.set({ localModel: { ...omit(this.view.localModel, 'pending'), notice } });
      return undefined;
    }
  }

  async openHelp(target: HelpTarget): Promise<boolean> {
    try {
      await this.invoke({ op: 'open_help', target });
      return true;
    } catch {
      return false;
    }
  }
}
