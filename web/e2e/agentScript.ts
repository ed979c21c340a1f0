// The workspace that the agent inspector's browser tests open in both engines: an agent
// with saved settings and a working directory, a revoked one, and a model report.
import { agentEntry, ids } from '../core/store/fakeDesktop';
import { ok, workspaceScript } from './harness';

const scout = ids.agent(2);
const studio = ids.dev(1);
const savedSettings = {
  name: 'Scout',
  introduction: 'Reviews pull requests and keeps an eye on the nightly build.',
  newMessages: 'topic-policy',
  replyPolicy: 'automatic',
  lazyLoading: false,
  contextMessages: 10,
};
const report = {
  env_file: '/home/ada/.config/orvak/env',
  default_model: 'claude-sonnet-4',
  manual: { source: 'desktop', format: 'anthropic', base_url: 'https://api.anthropic.com', model: 'claude-sonnet-4' },
  provider: { source: 'desktop', format: 'anthropic', base_url: 'https://api.anthropic.com', model: 'claude-sonnet-4' },
  status: 'connected',
};

export const agentScript = workspaceScript({
  devices: ok({
    items: [
      agentEntry(2, {
        name: 'Scout',
        description: 'Reviews pull requests.',
        runtime: { status: 'online' },
        device: { id: studio, name: 'Studio Mac', status: 'online' },
      }),
      agentEntry(7, {
        name: 'Retired',
        description: 'Used to index the wiki.',
        revoked_at: '2026-01-01T00:00:00Z',
        device: { id: ids.dev(2), name: 'Build server', status: 'offline' },
      }),
    ],
    has_more: false,
  }),
  settings: ok({
    settings: { [scout]: savedSettings },
    workspaces: {
      [scout]: {
        alias: 'scout',
        deviceId: studio,
        path: '/Users/ada/Projects/tolvi-copies/scout',
        mode: 'project',
        access: 'workspace-full',
        harness: 'brenlo',
        revision: '7',
        available: true,
        capability: 'full',
      },
    },
  }),
  save_settings: ok({ ...savedSettings, name: 'Scout the reviewer' }),
  local_model: ok(report),
  list_local_models: ok({
    models: [
      { id: 'claude-sonnet-4', name: 'Claude Sonnet 4' },
      { id: 'claude-opus-4', name: 'Claude Opus 4' },
      { id: 'house-model', name: 'house-model' },
    ],
  }),
});
