// The state of an agent's credential. The store grants nothing to an agent that is not
// "active"; the views show the same states.

import type { AgentRecord } from '../records/agentRecord';

export type AuthorizationState = 'revoked' | 'expired' | 'active' | 'unknown';

export function authorizationState(record: AgentRecord, now: number = Date.now()): AuthorizationState {
  if (record.revoked) return 'revoked';
  if (Number.isNaN(record.expires)) return 'unknown';
  return record.expires <= now ? 'expired' : 'active';
}
