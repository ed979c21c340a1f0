// The sign-in screen's poll timer: one timer at a time while a code is shown, re-armed
// after each poll and whenever the challenge object changes (a new code, or the longer
// interval after "slow_down").

import type { SignInStore } from './signInStore';
import { loginPollDelay } from './session';
import type { Challenge } from './view';

export interface PollTimers {
  setTimeout(callback: () => void, delay: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

const browserTimers: PollTimers = {
  setTimeout: (callback, delay) => globalThis.setTimeout(callback, delay),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
  now: () => Date.now(),
};

type PollingStore = Pick<SignInStore, 'get' | 'subscribe' | 'pollLogin'>;

// A longer timer fires at once in browsers, and a pace under a second would spin against
// a runtime that answers "authorization_pending" straight away: both come only from a
// challenge whose numbers are out of range.
const longestDelay = 2 ** 31 - 1;
const shortestPace = 1000;

function boundedDelay(challenge: Challenge, now: number): number {
  const left = Math.max(0, challenge.deadline - now);
  return Math.min(longestDelay, Math.max(loginPollDelay(challenge, now), Math.min(shortestPace, left)));
}

// Returns the function that stops polling (when the screen goes away).
export function pollLoginWhileShown(desktop: PollingStore, timers: PollTimers = browserTimers): () => void {
  let watched: Challenge | undefined;
  let handle: unknown;
  let armed = false;
  let stopped = false;

  const disarm = () => {
    if (armed) timers.clearTimeout(handle);
    armed = false;
  };

  const arm = (challenge: Challenge) => {
    disarm();
    armed = true;
    handle = timers.setTimeout(() => {
      armed = false;
      if (stopped || desktop.get().challenge !== challenge) return;
      void desktop.pollLogin().finally(() => {
        if (!stopped && !armed && desktop.get().challenge === challenge) arm(challenge);
      });
    }, boundedDelay(challenge, timers.now()));
  };

  const follow = () => {
    const challenge = desktop.get().challenge;
    if (challenge === watched) return;
    watched = challenge;
    disarm();
    if (challenge !== undefined) arm(challenge);
  };

  const unsubscribe = desktop.subscribe(follow);
  follow();
  return () => {
    stopped = true;
    unsubscribe();
    disarm();
  };
}
