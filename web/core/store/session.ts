// Page-side readers of the replies that open and close a session.

import { invalidResponse, isObject } from '../records/values';
import type { Challenge } from './view';

export interface SessionReply {
  readonly revision: string | null;
  readonly signingOut: boolean;
  readonly version: string;
}

export function readSessionReply(reply: unknown): SessionReply {
  if (!isObject(reply)) throw invalidResponse;
  const { revision, version } = reply;
  if (!(revision === null || (typeof revision === 'string' && revision !== ''))) throw invalidResponse;
  if (typeof version !== 'string') throw invalidResponse;
  return { revision, signingOut: reply.signing_out === true, version };
}

const maxCodeUnits = 128;

function isPositive(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

// The one-time sign-in code; its deadline counts from the moment the reply arrived.
export function readChallenge(reply: unknown, now: number): Challenge {
  if (!isObject(reply)) throw invalidResponse;
  const { code, interval, expires_in: expiresIn } = reply;
  if (typeof code !== 'string' || code === '' || code.length > maxCodeUnits) throw invalidResponse;
  if (!isPositive(interval) || !isPositive(expiresIn)) throw invalidResponse;
  return { code, interval, expires_in: expiresIn, deadline: now + expiresIn * 1000 };
}

// One timer at a time: due after the interval, but never after the code's deadline.
export function loginPollDelay(challenge: Challenge, now: number): number {
  return Math.max(0, Math.min(challenge.interval * 1000, challenge.deadline - now));
}
