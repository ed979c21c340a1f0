// The workspace that the home pages' browser tests open in both engines.
import { agentEntry, dmEntry, ids, topicEntry } from '../core/store/fakeDesktop';
import { ok, workspaceScript } from './harness';

const hour = 3600 * 1000;
const at = (hoursAgo: number) => new Date(Date.parse('2026-03-02T09:00:00Z') - hoursAgo * hour).toISOString();

// A lived-in workspace: topics in every state, direct messages with and without unread
// messages, a few contacts and agents on two devices.
export const homeScript = workspaceScript({
  topics: ok({
    items: [
      topicEntry(1, { title: 'Quarterly planning', unread_count: 4, last_message_at: at(1), description: '# Plan **Q2** with [the doc](https://x)', type: 'discussion', participant_count: 12 }),
      topicEntry(2, { title: 'Release notes draft', state: 'paused', visibility: 'private', last_message_at: at(30), github_linked: true, participant_count: 3, type: 'activity' }),
      topicEntry(3, { title: 'Friday social', visibility: 'unlisted', last_message_at: at(24 * 40), type: 'social', participant_count: 28 }),
      topicEntry(4, { title: 'Old archive', state: 'archived', last_message_at: at(24 * 400) }),
    ],
    has_more: false,
  }),
  dms: ok({
    items: [
      dmEntry(2, { other_display_name: 'Scout', unread_count: 2, last_message_at: at(2) }),
      dmEntry(3, { other_display_name: 'Mia Chen', other_agent_id: undefined, other_user_id: ids.user(3), last_message_at: at(5) }),
      dmEntry(4, { is_system: true, other_agent_id: undefined, last_message_at: at(48) }),
    ],
    has_more: false,
  }),
  contacts: ok({
    items: [
      { id: ids.user(3), display_name: 'Mia Chen', friendship: 'friends' },
      { id: ids.user(4), display_name: 'Jonas Berg', friendship: 'incoming' },
      { id: ids.user(5), display_name: 'Priya Nair', friendship: 'friends' },
    ],
  }),
  devices: ok({
    items: [
      agentEntry(2, { name: 'Scout', runtime: { status: 'online' }, device: { id: ids.dev(1), name: 'Studio Mac', status: 'online' } }),
      agentEntry(5, { name: 'Builder', runtime: { status: 'offline' }, device: { id: ids.dev(1), name: 'Studio Mac', status: 'online' } }),
      agentEntry(6, { name: 'Indexer', device: { id: ids.dev(2), name: 'Build server', status: 'offline' } }),
      agentEntry(7, { name: 'Retired', revoked_at: '2026-01-01T00:00:00Z', device: { id: ids.dev(2), name: 'Build server', status: 'offline' } }),
    ],
    has_more: false,
  }),
  local_model: ok({
    env_file: '/home/ada/.config/orvak/env',
    default_model: null,
    manual: null,
    provider: { source: 'environment', format: 'anthropic', base_url: 'https://api.anthropic.com', model: 'claude-sonnet-4' },
    status: 'connected',
  }),
});
