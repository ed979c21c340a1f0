import { authorizationState, presenceInView } from '../core/pieces';
import type { HistoryPage, Message, Presence, Room } from '../core/records';
import type { View } from '../core/store/view';

// A room's agent as the roster and header show it; nothing for a room without an agent.
export function roomAgentPresence(room: Room, view: View, now: number = Date.now()): Presence | undefined {
  if (room.agent === undefined) return undefined;
  if (view.removed.has(room.agent)) return 'offline';
  const record = view.devices.find((device) => device.id === room.agent);
  return presenceInView(view, record, room.presence, now);
}

// Only rows by an agent with a valid actor id carry a presence.
export function authorPresence(
  message: Message,
  room: Room,
  view: View,
  history: HistoryPage | undefined,
  now: number = Date.now(),
): Presence | undefined {
  const actor = message.actor;
  if (message.actorType !== 'agent' || actor === undefined) return undefined;
  if (view.removed.has(actor)) return 'offline';
  const record = view.devices.find((device) => device.id === actor);
  if (record !== undefined) {
    const state = authorizationState(record, now);
    if (state === 'expired' || state === 'revoked') return 'offline';
  }
  const reported = history?.presence?.[actor];
  const fallback: Presence = reported ?? (actor === room.agent ? room.presence : 'unknown');
  return presenceInView(view, record, fallback, now);
}
