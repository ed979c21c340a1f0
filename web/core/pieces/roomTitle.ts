import type { Translate } from '../i18n';
import type { Room } from '../records';

// System rooms carry the localised name, whatever their record says.
export function roomTitle(room: Room, t: Translate): string {
  return room.system ? t('system') : room.name;
}
