// Composer drafts live in the store, one per room, so that a send's outcome can be
// followed and the same attempt resent with the same idempotency key.

import type { AgentRecord, Message, Participant, Preparation, Room, Visibility } from '../records';
import { authorizationState } from './authorization';
import type { DraftError } from './notices';
import { omit } from './values';

export type DraftPhase =
  | 'ready'
  | 'sending'
  | 'uncertain'
  | 'checking'
  | 'checked'
  | 'checkFailed'
  | 'confirm'
  | 'blocked';

// What a topic's posting check found: allowed, not verified, or the runtime out of reach.
export type PostingAccess = 'confirmed' | 'failed' | 'unreachable';

export type DirectSendRequest = {
  readonly op: 'send';
  readonly kind: 'dm';
  readonly id: string;
  readonly text: string;
  readonly key: string;
  readonly reply_to?: string;
  readonly recipient?: string;
};

export type PublishRequest = {
  readonly op: 'publish_topic';
  readonly id: string;
  readonly text: string;
  readonly key: string;
  readonly visibility: Visibility;
  readonly reply_to?: string;
  readonly root_id?: string;
  readonly mention?: string;
};

export type SendAttempt = DirectSendRequest | PublishRequest;

export interface ReplyQuote {
  readonly actor: string;
  readonly text: string;
}

export interface Draft {
  readonly text: string;
  readonly phase: DraftPhase;
  readonly error?: DraftError;
  readonly reply?: string;
  readonly replyPreview?: ReplyQuote;
  readonly mention?: Participant;
  readonly visibility?: Visibility;
  // The exact request last sent, with its key; a confirmed resend sends it unchanged.
  readonly attempt?: SendAttempt;
}

export const emptyDraft: Draft = Object.freeze({ text: '', phase: 'ready' });

// A draft whose outcome can no longer be followed is uncertain only when an attempt went
// out: one without an attempt was never sent (a blocked draft's check has none either),
// and an uncertain draft without an attempt could never be resent.
export function keptPhase(draft: Draft): DraftPhase {
  if (draft.attempt !== undefined) return 'uncertain';
  return draft.phase === 'checking' || draft.phase === 'blocked' ? 'blocked' : 'ready';
}

export interface DraftPatch {
  readonly text?: string;
  readonly reply?: string;
  readonly replyPreview?: ReplyQuote;
  readonly mention?: Participant;
}

// The agents shown as preparing a reply in a room: still valid, on a message the user can
// see, by an agent whose credential is not expired or revoked, and not yet answered.
export function activePreparations(
  room: Room,
  rows: readonly Message[],
  preparations: readonly Preparation[],
  devices: readonly AgentRecord[],
  now: number = Date.now(),
): Preparation[] {
  if (room.system || (room.kind === 'topic' && room.topicState !== 'open')) return [];
  const shown = new Set(rows.map((row) => row.id));
  return preparations.filter((preparation) => {
    if (preparation.kind !== room.kind || preparation.conversation !== room.conversation) return false;
    if (!(preparation.expires > now)) return false;
    if (room.kind === 'dm' && room.agent !== undefined && preparation.agent !== room.agent) return false;
    if (!shown.has(preparation.message)) return false;
    const record = devices.find((device) => device.id === preparation.agent);
    if (record !== undefined) {
      const state = authorizationState(record, now);
      if (state === 'expired' || state === 'revoked') return false;
    }
    return !rows.some(
      (row) =>
        row.actorType === 'agent' && row.actor === preparation.agent && row.replyTo === preparation.message,
    );
  });
}

// Once the runtime answers again, "could not reach the local runtime" no longer holds for a
// draft that is waiting to be sent: the same map when no draft says so.
export function withoutUnreachable(drafts: ReadonlyMap<string, Draft>): ReadonlyMap<string, Draft> {
  let next: Map<string, Draft> | undefined;
  for (const [room, draft] of drafts) {
    if (draft.error !== 'localUnavailable') continue;
    next ??= new Map(drafts);
    next.set(room, omit(draft, 'error'));
  }
  return next ?? drafts;
}
