// A wait in the page outlives a navigation: a run of its check that the navigation cuts
// off, or that finds the new document's scripts not yet started, is asked again.
import { describe, expect, it } from 'vitest';
import { Session, WebDriverError } from './driver';
import { waitFor } from './page';

// A session whose runs of the check give these outcomes in turn, the last one again after.
function scripted(outcomes: readonly (WebDriverError | unknown)[]): Pick<Session, 'run'> & { runs: number } {
  const session = {
    runs: 0,
    run: (async () => {
      const outcome = outcomes[Math.min(session.runs, outcomes.length - 1)];
      session.runs += 1;
      if (outcome instanceof WebDriverError) throw outcome;
      return outcome;
    }) as Session['run'],
  };
  return session;
}

describe('waitFor', () => {
  it('goes on across the failures a navigation causes', async () => {
    const session = scripted([
      new WebDriverError('javascript error', 'TypeError: undefined is not an object'),
      new WebDriverError('unknown error', 'the page navigated'),
      false,
      new WebDriverError('script timeout', ''),
      'new document',
    ]);
    expect(await waitFor(session, 'a new document', () => true)).toBe('new document');
    expect(session.runs).toBe(5);
  });

  it('stops at once on any other failure', async () => {
    const session = scripted([new WebDriverError('invalid argument', 'not a function'), true]);
    await expect(waitFor(session, 'anything', () => true)).rejects.toThrow('invalid argument');
    expect(session.runs).toBe(1);
  });
});
