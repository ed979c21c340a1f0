import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { makeTranslator } from '../core/i18n';
import type { LeaveSlot } from '../core/screens';
import type { View } from '../core/store/view';
import type { AgentInspectorProps } from './agent/AgentInspector';
import { DevicesPage } from './DevicesPage';
import { agent, fakeStore, makeView } from './testFixtures';

// The inspector is replaced by one that reports, so only the page's side is under test.
vi.mock('./agent/AgentInspector', () => ({
  AgentInspector: ({ agent: shown, heading, report, leaveDevice }: AgentInspectorProps) => (
    <section>
      <h1 ref={heading} tabIndex={-1}>
        {shown.name}
      </h1>
      <span data-testid="slot">{leaveDevice === slot ? 'same slot' : 'other slot'}</span>
      <button type="button" onClick={() => report('hideConfirmed')}>
        report
      </button>
    </section>
  ),
}));

const slot: LeaveSlot = { current: null };
const t = makeTranslator('en');

afterEach(cleanup);

it('passes the leave slot on and shows the inspector’s report on the list until a row is chosen', () => {
  const desktop = fakeStore();
  const base = makeView({ loaded: { devices: true }, devices: [agent('a', { name: 'Scout' }), agent('b', { name: 'Bolt' })] });
  const page = (view: View) => (
    <DevicesPage desktop={desktop} view={view} t={t} locale="en" chooseLocale={() => {}} leaveDevice={slot} />
  );
  const { rerender } = render(page({ ...base, selected: { device: 'a' } }));
  expect(screen.getByTestId('slot').textContent).toBe('same slot');
  fireEvent.click(screen.getByRole('button', { name: 'report' }));
  rerender(page(base));
  const notice = t('hideConfirmed');
  expect(screen.getByRole('status').textContent).toBe(notice);
  fireEvent.click(document.getElementById('device-b') as HTMLElement);
  expect(screen.queryByText(notice)).toBeNull();
});
