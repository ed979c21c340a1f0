import { readAgentSettings, type AgentSettings } from './agentSettings';
import { identifier, isObject, reject } from './values';
import { readWorkspace, type Workspace } from './workspace';

export interface SettingsBundle {
  readonly hidden: readonly string[];
  readonly items: Readonly<Record<string, AgentSettings>>;
  // Absent (not empty) when the reply carries no workspace information.
  readonly workspaces?: Readonly<Record<string, Workspace>>;
}

function firstPresent(reply: Record<string, unknown>, keys: readonly string[]): unknown {
  for (const key of keys) {
    const value = Object.hasOwn(reply, key) ? reply[key] : undefined;
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

export function readSettingsBundle(reply: unknown): SettingsBundle {
  if (!isObject(reply)) reject();
  const hasSettings = Object.hasOwn(reply, 'settings');
  const map = hasSettings ? reply.settings : reply;
  if (!isObject(map)) reject();

  const hiddenValue = firstPresent(reply, ['hidden', 'hidden_ids', 'hiddenIds']);
  const hidden = Array.isArray(hiddenValue)
    ? hiddenValue.filter((id): id is string => identifier('agtc', id) !== undefined)
    : [];

  const items: Record<string, AgentSettings> = {};
  for (const [key, value] of Object.entries(map)) {
    if (identifier('agtc', key) === undefined) continue;
    const settings = readAgentSettings(value);
    if (settings !== undefined) items[key] = settings;
  }

  if (!Object.hasOwn(reply, 'workspaces')) return { hidden, items };
  const listed = reply.workspaces;
  if (!hasSettings || !isObject(listed)) reject();
  const workspaces: Record<string, Workspace> = {};
  for (const [key, value] of Object.entries(listed)) {
    if (identifier('agtc', key) === undefined) continue;
    const workspace = readWorkspace(value);
    if (workspace !== undefined) workspaces[key] = workspace;
  }
  return { hidden, items, workspaces };
}
