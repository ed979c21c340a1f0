import type { AgentRecord, Presence } from '../records';
import { authorizationState } from '../store/authorization';

export { authorizationState, type AuthorizationState } from '../store/authorization';

// An agent shows as online only while its credential is active and its runtime reports
// online; a credential that expired or was revoked makes it offline whatever it reports.
export function effectivePresence(
  record: AgentRecord | undefined,
  fallback: Presence = 'unknown',
  now: number = Date.now(),
): Presence {
  if (record === undefined) return fallback;
  switch (authorizationState(record, now)) {
    case 'active':
      return record.presence;
    case 'unknown':
      return 'unknown';
    default:
      return 'offline';
  }
}
