import { describe, expect, it } from 'vitest';
import type { AgentSettings } from '../records';
import { DesktopStore } from './DesktopStore';
import {
  agentEntry,
  answerWorkspace,
  FakeDesktop,
  FIXED_CLOCK,
  flush,
  ids,
  memoryStorage,
  world,
} from './fakeDesktop';
import { boundWorkspace } from './roster';

const AGENT = ids.agent(2);
const settingsRecord: AgentSettings = {
  name: 'Ada Reviewer',
  introduction: 'Reviews pull requests.',
  newMessages: 'topic-policy',
  replyPolicy: 'automatic',
  lazyLoading: false,
  contextMessages: 20,
};

function workspace(extra: Record<string, unknown> = {}) {
  return {
    alias: 'work',
    deviceId: ids.dev(2),
    path: '/home/ada/work',
    mode: 'project',
    access: 'read-only',
    harness: 'brenlo',
    revision: '7',
    available: true,
    capability: 'full',
    ...extra,
  };
}

async function signedIn() {
  const fake = new FakeDesktop();
  const state = answerWorkspace(fake, world());
  state.settings = { settings: { [AGENT]: settingsRecord }, workspaces: { [AGENT]: workspace() } };
  const store = new DesktopStore(fake.call, memoryStorage(), FIXED_CLOCK);
  await store.refresh();
  await flush();
  const shown = () => {
    const record = store.get().devices.find((entry) => entry.id === AGENT);
    return record === undefined ? undefined : boundWorkspace(store.get(), record, Date.parse('2026-06-01T00:00:00Z'));
  };
  return { fake, state, store, shown };
}

describe('roster trust', () => {
  it('shows a workspace only once a trusted read bound its agent to the device', async () => {
    const { store, shown } = await signedIn();
    expect(store.get().workspaceBindings.get(AGENT)).toBe(ids.dev(2));
    expect(shown()).toMatchObject({ alias: 'work', revision: '7' });
  });

  it('a cached devices read that lacks a known revoked agent keeps the revoked record', async () => {
    const { fake, state, store } = await signedIn();
    state.devices = [agentEntry(2), agentEntry(3, { revoked_at: '2026-01-01T00:00:00Z' })];
    await store.refresh(true);
    expect(store.get().devices.find((record) => record.id === ids.agent(3))?.revoked).toBe(true);
    // Without a successful sync the devices read comes from the cache, which cannot bring
    // the agent back, whether it lists it as active or not at all.
    fake.fail('sync', { status: 503, code: 'daemon_unavailable' });
    state.devices = [agentEntry(2), agentEntry(3)];
    await store.refresh();
    expect(store.get().devices.find((record) => record.id === ids.agent(3))?.revoked).toBe(true);
    state.devices = [agentEntry(2)];
    await store.refresh();
    expect(store.get().devices.find((record) => record.id === ids.agent(3))?.revoked).toBe(true);
  });

  it('a cached read that moves an agent to another device withholds its workspace until a live read', async () => {
    const { fake, state, store, shown } = await signedIn();
    fake.fail('sync', { status: 503, code: 'daemon_unavailable' });
    state.devices = [agentEntry(2, { device: { id: ids.dev(9), name: 'Other' } })];
    state.settings = { settings: {}, workspaces: { [AGENT]: workspace({ deviceId: ids.dev(9) }) } };
    await store.refresh();
    expect(store.get().workspaceBindings.has(AGENT)).toBe(false);
    expect(shown()).toBeUndefined();
    fake.answer('sync', { synced_at: '2026-01-01T00:00:00Z' });
    await store.refresh();
    expect(store.get().workspaceBindings.get(AGENT)).toBe(ids.dev(9));
    expect(shown()).toMatchObject({ deviceId: ids.dev(9) });
  });

  it('a failed roster read withholds every workspace', async () => {
    const { fake, store, shown } = await signedIn();
    fake.fail('devices', { status: 503, code: 'daemon_unavailable' });
    await store.refresh();
    expect(store.get().workspaceLoadFailed).toBe(true);
    expect(shown()).toBeUndefined();
  });

  it('a gone devices read empties the roster and makes the next read live', async () => {
    const { fake, store } = await signedIn();
    store.selectDevice(AGENT);
    fake.fail('devices', { status: 404, code: 'not_found' });
    await store.refresh();
    expect(store.get().devices).toEqual([]);
    expect(store.get().settings).toBeUndefined();
    expect(store.get().selected.device).toBeUndefined();
    fake.answer('devices', { items: [agentEntry(2)], has_more: false });
    await store.refresh();
    expect(fake.sent('devices').at(-1)?.snapshot).toBe(false);
  });
});

describe('workspace access', () => {
  async function onDevice() {
    const context = await signedIn();
    context.store.selectDevice(AGENT);
    return context;
  }

  it('confirms a change only when the reloaded workspace is exactly one revision on', async () => {
    const { fake, state, store, shown } = await onDevice();
    fake.answer('workspace_access', { id: 'work', workspace_access: 'workspace-read' });
    state.settings = {
      settings: {},
      workspaces: { [AGENT]: workspace({ access: 'workspace-read', revision: '8' }) },
    };
    expect(await store.changeWorkspaceAccess(AGENT, shown(), 'workspace-read')).toBe('');
    expect(fake.sent('workspace_access')[0]).toEqual({
      op: 'workspace_access',
      id: AGENT,
      alias: 'work',
      expected_revision: '7',
      mode: 'workspace-read',
      revision: 'rev-1',
    });
  });

  const granted = { id: 'work', workspace_access: 'workspace-read' };
  it.each([
    ['the revision rose by 2', { access: 'workspace-read', revision: '9' }, granted],
    ['the access is not the one asked for', { access: 'read-only', revision: '8' }, granted],
    ['the reply names another alias', { access: 'workspace-read', revision: '8' }, { ...granted, id: 'other' }],
  ])('answers workspaceUnconfirmed when %s', async (_name, reloaded, reply) => {
    const { fake, state, store, shown } = await onDevice();
    fake.answer('workspace_access', reply);
    state.settings = { settings: {}, workspaces: { [AGENT]: workspace(reloaded) } };
    expect(await store.changeWorkspaceAccess(AGENT, shown(), 'workspace-read')).toBe('workspaceUnconfirmed');
  });

  it('sends nothing for a stale workspace record, an ungrantable mode, the current mode or another device', async () => {
    const { fake, state, store, shown } = await onDevice();
    const stale = shown();
    // Another client changed the workspace: the record read before is stale.
    state.settings = { settings: {}, workspaces: { [AGENT]: workspace({ revision: '8' }) } };
    await store.refresh();
    expect(shown()).not.toBe(stale);
    expect(await store.changeWorkspaceAccess(AGENT, stale, 'workspace-read')).toBe('workspaceChanged');
    expect(await store.changeWorkspaceAccess(AGENT, shown(), 'read-only')).toBe('workspaceChanged');
    state.settings = { settings: {}, workspaces: { [AGENT]: workspace({ harness: 'codex' }) } };
    await store.refresh();
    expect(await store.changeWorkspaceAccess(AGENT, shown(), 'workspace-full')).toBe('workspaceChanged');
    store.selectDevice();
    expect(await store.changeWorkspaceAccess(AGENT, shown(), 'workspace-read')).toBe('workspaceChanged');
    expect(fake.sent('workspace_access')).toHaveLength(0);
  });

  it('sends nothing while offline', async () => {
    const { fake, store, shown } = await onDevice();
    fake.fail('sync', { status: 503, code: 'daemon_unavailable' });
    fake.fail('inbox', { status: 503, code: 'daemon_unavailable' });
    await store.refresh();
    await flush();
    const current = shown();
    expect(current).toBeDefined();
    expect(await store.changeWorkspaceAccess(AGENT, current, 'workspace-read')).toBe('workspaceOffline');
    expect(fake.sent('workspace_access')).toHaveLength(0);
  });

  it.each([
    [{ status: 409, code: 'agent_worktree_unavailable' }, 'workspaceAccessUnavailable'],
    [{ status: 409, code: 'workspace_busy' }, 'workspaceChanged'],
    [{ status: 422, code: 'invalid_mode' }, 'workspaceRejected'],
    [{ status: 503, code: 'request_unconfirmed' }, 'workspaceUnconfirmed'],
  ])('maps a failure %o to %s', async (error, outcome) => {
    const { fake, store, shown } = await onDevice();
    fake.fail('workspace_access', error);
    expect(await store.changeWorkspaceAccess(AGENT, shown(), 'workspace-read')).toBe(outcome);
  });

  it('a gone agent loses its binding and its next roster read is live', async () => {
    const { fake, store, shown } = await onDevice();
    fake.fail('workspace_access', { status: 404, code: 'agent_not_found' });
    fake.fail('devices', { status: 503, code: 'daemon_unavailable' });
    expect(await store.changeWorkspaceAccess(AGENT, shown(), 'workspace-read')).toBe('workspaceRejected');
    expect(fake.sent('devices').at(-1)?.snapshot).toBe(false);
    expect(shown()).toBeUndefined();
  });

  it('one device write at a time', async () => {
    const { fake, store, shown } = await onDevice();
    fake.hold('workspace_access');
    const first = store.changeWorkspaceAccess(AGENT, shown(), 'workspace-read');
    expect(await store.deviceAction({ op: 'remove_agent', id: AGENT })).toBe('actionUnavailable');
    expect(await store.changeWorkspaceAccess(AGENT, shown(), 'workspace-full')).toBe('workspaceChanged');
    fake.next('workspace_access').reject({ status: 409, code: 'busy' });
    expect(await first).toBe('workspaceChanged');
    expect(fake.sent('remove_agent')).toHaveLength(0);
  });
});

describe('device actions', () => {
  it('hiding an active agent is refused without a request; a revoked one is hidden', async () => {
    const { fake, state, store } = await signedIn();
    expect(await store.deviceAction({ op: 'hide_agent', id: AGENT })).toBe('actionUnavailable');
    state.devices = [agentEntry(2, { revoked_at: '2026-01-01T00:00:00Z' })];
    await store.refresh(true);
    fake.answer('hide_agent', null);
    expect(await store.deviceAction({ op: 'hide_agent', id: AGENT })).toBe('');
    expect(fake.sent('hide_agent')).toEqual([{ op: 'hide_agent', id: AGENT, revision: 'rev-1' }]);
    expect(store.get().hidden.has(AGENT)).toBe(true);
  });

  it('a removal takes the agent out for the session; an unconfirmed one is checked on request', async () => {
    const { fake, state, store } = await signedIn();
    fake.fail('remove_agent', { status: 503, code: 'request_unconfirmed' });
    expect(await store.deviceAction({ op: 'remove_agent', id: AGENT })).toBe('actionUnavailable');
    expect(store.get().unconfirmedRemovals.has(AGENT)).toBe(true);
    expect(await store.deviceAction({ op: 'remove_agent', id: AGENT })).toBe('actionUnavailable');
    expect(fake.sent('remove_agent')).toHaveLength(1);

    // Absence counts only from a complete live list that no settings mention.
    state.devices = [];
    fake.answer('devices', { items: [], has_more: true });
    expect(await store.checkDeviceRemoval(AGENT)).toBe('unconfirmed');
    fake.answer('devices', { items: [], has_more: false });
    expect(await store.checkDeviceRemoval(AGENT)).toBe('unconfirmed');
    state.settings = { settings: {}, workspaces: {} };
    expect(await store.checkDeviceRemoval(AGENT)).toBe('missing');
    expect(fake.sent('devices').at(-1)?.snapshot).toBe(false);
    expect(store.get().unconfirmedRemovals.has(AGENT)).toBe(false);
    expect(store.get().devices).toEqual([]);

    const fresh = await signedIn();
    fresh.fake.answer('remove_agent', null);
    expect(await fresh.store.deviceAction({ op: 'remove_agent', id: AGENT })).toBe('');
    expect(fresh.store.get().removed.has(AGENT)).toBe(true);
    await fresh.store.refresh();
    expect(fresh.store.get().devices.some((record) => record.id === AGENT)).toBe(false);
  });

  it('a removal lost in a restarted session is still marked unconfirmed', async () => {
    const { fake, store } = await signedIn();
    fake.fail('remove_agent', { status: 503, code: 'revocation_unconfirmed' });
    expect(await store.deviceAction({ op: 'remove_agent', id: AGENT })).toBe('actionUnavailable');
    expect(store.get()).toMatchObject({ notice: 'accessUnconfirmed', devices: [] });
    expect(store.get().unconfirmedRemovals.has(AGENT)).toBe(true);
  });

  it('a removal check against a devices reply without an items array is unconfirmed', async () => {
    const { fake, state, store } = await signedIn();
    fake.fail('remove_agent', { status: 503, code: 'request_unconfirmed' });
    await store.deviceAction({ op: 'remove_agent', id: AGENT });
    state.settings = { settings: {} };
    fake.answer('devices', []);
    expect(await store.checkDeviceRemoval(AGENT)).toBe('unconfirmed');
  });

  it('a settings save sends only the record members; settings_changed reloads the roster', async () => {
    const { fake, state, store } = await signedIn();
    const settings = { ...settingsRecord, name: 'Ada', extra: 'dropped' } as AgentSettings;
    fake.fail('save_settings', { status: 409, code: 'settings_changed' });
    const before = fake.sent('settings').length;
    expect(
      await store.deviceAction({ op: 'save_settings', id: AGENT, settings, expected: settingsRecord }),
    ).toBe('settingsChanged');
    expect(fake.sent('settings').length).toBe(before + 1);
    expect(fake.sent('save_settings')[0]?.settings).not.toHaveProperty('extra');

    fake.answer('save_settings', { ...settingsRecord, name: 'Ada' });
    state.settings = { settings: { [AGENT]: { ...settingsRecord, name: 'Ada' } }, workspaces: { [AGENT]: workspace() } };
    const reads = fake.sent('settings').length;
    expect(
      await store.deviceAction({ op: 'save_settings', id: AGENT, settings, expected: settingsRecord }),
    ).toBe('');
    // The agent has a workspace, so the roster was read again before the answer.
    expect(fake.sent('settings').length).toBe(reads + 1);
    expect(store.get().settings?.items[AGENT]?.name).toBe('Ada');
  });

  it('invalid settings are refused without a request', async () => {
    const { fake, store } = await signedIn();
    const broken = { ...settingsRecord, contextMessages: 51 };
    expect(
      await store.deviceAction({ op: 'save_settings', id: AGENT, settings: broken as never, expected: settingsRecord }),
    ).toBe('actionUnavailable');
    expect(fake.sent('save_settings')).toHaveLength(0);
  });
});

describe('local model', () => {
  const report = { env_file: '/home/ada/.env', default_model: null, manual: null, provider: null, status: 'missing' };

  it('one request at a time, and only on the home page', async () => {
    const { fake, store } = await signedIn();
    fake.hold('local_model');
    const first = store.localModel({ op: 'local_model' });
    expect(store.get().localModel.pending).toBe('local_model');
    expect(await store.localModel({ op: 'check_local_model' })).toBe(false);
    expect(await store.listModels({ format: 'openai', base_url: 'https://x.test/v1' })).toBeUndefined();
    fake.next('local_model').resolve(report);
    expect(await first).toBe(true);
    expect(store.get().localModel).toEqual({ report });
    store.navigate('devices');
    expect(await store.localModel({ op: 'local_model' })).toBe(false);
    expect(fake.sent('local_model')).toHaveLength(1);
  });

  it.each([
    ['save, success', 'save_local_model', null, 'localModelSaved'],
    ['save, 422', 'save_local_model', { status: 422, code: 'invalid_model' }, 'localModelSaveInvalid'],
    ['save, 503', 'save_local_model', { status: 503, code: 'request_unconfirmed' }, 'localModelSaveUnconfirmed'],
    ['check, changed', 'check_local_model', { status: 409, code: 'model_settings_changed' }, 'localModelCheckChanged'],
    ['check, other', 'check_local_model', { status: 502, code: 'x' }, 'localModelCheckFailed'],
    ['read, any', 'local_model', { status: 503, code: 'x' }, 'localModelLoadFailed'],
  ])('%s shows %s', async (_name, op, error, notice) => {
    const { fake, store } = await signedIn();
    if (error === null) fake.answer(op, report);
    else fake.fail(op, error as { status: number; code: string });
    const request =
      op === 'save_local_model'
        ? ({ op, settings: { model: null, manual: null } } as const)
        : ({ op } as { op: 'local_model' | 'check_local_model' });
    await store.localModel(request);
    expect(store.get().localModel.notice).toBe(notice);
    expect(store.get().localModel.pending).toBeUndefined();
  });

  it.each([
    ['model_catalog_malformed', () => {
      throw { status: 502, code: 'model_catalog_malformed' };
    }, 'localModelListInvalid'],
    ['a reply that fails the catalogue reader', () => ({ models: [{ id: 'a', name: ' ' }] }), 'localModelListInvalid'],
    ['model_catalog_timeout', () => {
      throw { status: 504, code: 'model_catalog_timeout' };
    }, 'localModelListTimeout'],
    ['an unknown code', () => {
      throw { status: 500, code: 'boom' };
    }, 'localModelListFailed'],
  ])('listing models: %s shows %s', async (_name, answer, notice) => {
    const { fake, store } = await signedIn();
    fake.answer('list_local_models', answer);
    expect(await store.listModels({ format: 'openai', base_url: 'https://x.test/v1', key: 'k' })).toBeUndefined();
    expect(store.get().localModel.notice).toBe(notice);
    fake.answer('list_local_models', { models: [{ id: 'a', name: 'A' }, { id: 'a', name: 'B' }] });
    expect(await store.listModels({ format: 'openai', base_url: 'https://x.test/v1' })).toEqual([{ id: 'a', name: 'A' }]);
    // A list notice goes with the next list request.
    expect(store.get().localModel.notice).toBeUndefined();
  });
});
