import type { AgentRecord } from '../core/records';
import type { View } from '../core/store/view';

// A revoked credential the user tucked away: by its own flag, this session's hide, or the
// saved settings. Active records are never hidden, whatever the lists say.
export function isHiddenRecord(record: AgentRecord, view: Pick<View, 'hidden' | 'settings'>): boolean {
  if (!record.revoked) return false;
  return record.hidden || view.hidden.has(record.id) || (view.settings?.hidden.includes(record.id) ?? false);
}
