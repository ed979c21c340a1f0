import type { Translate } from '../i18n';
import type { Room } from '../records';

// System rooms carry the localised name, whatever their record says; a title the record had
// to cut ends in an ellipsis.
export function roomTitle(room: Room, t: Translate): string {
  if (room.system) return t('system');
  return room.fullName === undefined ? room.name : `${room.name}…`;
}

// The whole title, for a tooltip (title attribute) wherever a title may be cut.
export function roomTitleTip(room: Room, t: Translate): string {
  return room.system || room.fullName === undefined ? roomTitle(room, t) : room.fullName;
}
