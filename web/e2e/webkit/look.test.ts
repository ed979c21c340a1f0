// The dark scheme is chosen only when MiniBrowser starts, so the dark looks stay with the
// Chromium tests.
import { describe, expect, it } from 'vitest';
import { ids } from '../../core/store/fakeDesktop';
import { session as sessionReply, workspaceScript } from '../harness';
import { expectClear, lookScript, markGeometry, selectLooks } from '../lookChecks';
import { browser, click, keepScreenshot, openPage, waitFor } from './page';

const session = browser();

function heading(name: string): boolean {
  return Array.from(document.querySelectorAll('h1, h2, h3')).some((element) => (element.textContent ?? '').trim() === name);
}

async function goTo(name: string, row: string): Promise<void> {
  await click(session, name, 'nav[aria-label="Workspace navigation"] button', name);
  await waitFor(session, `the ${name} heading`, heading, name);
  await waitFor(session, `a row of ${name}`, (selector: string) => document.querySelector(selector), row);
}

describe('look in WebKitGTK', () => {
  it('keeps the agent mark off the initials on every page', async () => {
    await openPage(session, lookScript);
    await waitFor(session, 'the dashboard', heading, 'Dashboard');
    await waitFor(session, 'an agent mark', () => document.querySelector('.identity[data-presence]'));
    expectClear(await session.run(markGeometry), ['S', 'A']);

    await goTo('Devices', '.device-row');
    expectClear(await session.run(markGeometry), ['ML', 'ML']);
    await keepScreenshot(session, 'look-devices');

    await click(session, 'the agent row', `#device-${ids.agent(2)}`);
    await waitFor(session, 'the inspector', heading, 'Atlas');
    expectClear(await session.run(markGeometry), ['ML']);

    await goTo('Contacts', '.contact-row');
    expectClear(await session.run(markGeometry), ['ML', 'ML']);

    await goTo('Direct messages', '.room-list .identity');
    expectClear(await session.run(markGeometry), ['ML']);
  });

  it('draws its own arrow on every language select', async () => {
    await openPage(session, lookScript);
    // The session screen has a language select of its own: wait for the dashboard's, past the
    // moment its page is still loading.
    await waitFor(session, 'the dashboard', heading, 'Dashboard');
    await waitFor(session, 'the language select', () => document.querySelector('select'));
    expect(await session.run(selectLooks)).toEqual([{ appearance: 'none', arrow: true }]);
    await keepScreenshot(session, 'look-dashboard');

    await openPage(session, workspaceScript({ session: sessionReply(null) }), '3');
    await waitFor(session, 'the sign-in heading', heading, 'Sign in to TOLVI');
    expect(await session.run(selectLooks)).toEqual([{ appearance: 'none', arrow: true }]);
    await keepScreenshot(session, 'look-signin');
  });
});
