import type { AgentRecord, Presence } from '../records';
import { authorizationState } from '../store/authorization';
import { isOnline, type View } from '../store/view';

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

// The presence a view shows for an agent.
export function presenceInView(
  view: Pick<View, 'synced' | 'inbox'>,
  record: AgentRecord | undefined,
  fallback: Presence = 'unknown',
  now: number = Date.now(),
): Presence {
  return currentPresence(view, effectivePresence(record, fallback, now));
}

// A presence that a runtime reported (an agent's or a device's) as a view shows it: while the
// page cannot reach the runtime no report is current, so nothing is shown online.
export function currentPresence(view: Pick<View, 'synced' | 'inbox'>, presence: Presence): Presence {
  return presence === 'online' && !isOnline(view) ? 'unknown' : presence;
}
