import {
  identifier,
  isObject,
  listOf,
  member,
  name,
  nonEmptyName,
  presence,
  time,
  type Presence,
} from './values';

export interface AgentDevice {
  readonly id?: string;
  readonly name: string;
  readonly presence: Presence;
}

export interface AgentRecord {
  readonly id: string;
  readonly name: string;
  readonly description: string;
  readonly presence: Presence;
  // Milliseconds since the epoch; NaN when the expiry is unknown.
  readonly expires: number;
  readonly revoked: boolean;
  readonly hidden: boolean;
  readonly device?: AgentDevice;
}

function readDevice(value: unknown): AgentDevice | undefined {
  if (!isObject(value)) return undefined;
  const id = identifier('dev', value.id);
  if (id === undefined && typeof value.name !== 'string') return undefined;
  const shown = name(value.name) || id || '';
  const state = presence(value.status);
  return id === undefined ? { name: shown, presence: state } : { id, name: shown, presence: state };
}

export function readAgentRecord(entry: unknown): AgentRecord | undefined {
  const id = identifier('agtc', member(entry, 'id'));
  const agentName = nonEmptyName(member(entry, 'name'));
  const revokedAt = member(entry, 'revoked_at');
  if (id === undefined || agentName === undefined) return undefined;
  if (revokedAt !== undefined && revokedAt !== null && typeof revokedAt !== 'string') return undefined;
  const device = readDevice(member(entry, 'device'));
  const record: AgentRecord = {
    id,
    name: agentName,
    description: name(member(entry, 'description')),
    presence: presence(member(member(entry, 'runtime'), 'status')),
    expires: time(member(entry, 'expires_at')),
    revoked: typeof revokedAt === 'string',
    hidden: member(entry, 'hidden') === true,
  };
  return device === undefined ? record : { ...record, device };
}

export function readAgentRecords(reply: unknown): AgentRecord[] {
  return listOf(reply, readAgentRecord);
}
