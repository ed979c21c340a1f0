import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeTranslator } from '../core/i18n';
import type { LeaveSlot } from '../core/screens';
import type { View } from '../core/store/view';
import { DevicesPage, deviceGroups } from './DevicesPage';
import { agent, fakeStore, makeView } from './testFixtures';

afterEach(cleanup);

const t = makeTranslator('en');
const account = { id: 'usr_me', name: 'Ada' };
const leaveDevice: LeaveSlot = { current: null };
const laptop = { id: 'dev_1', name: 'Laptop', presence: 'online' } as const;
const server = { id: 'dev_2', name: 'Server', presence: 'offline' } as const;

function show(view: View) {
  const desktop = fakeStore();
  const result = render(<DevicesPage desktop={desktop} view={view} t={t} locale="en" chooseLocale={() => {}} leaveDevice={leaveDevice} />);
  const rerender = (next: View) =>
    result.rerender(<DevicesPage desktop={desktop} view={next} t={t} locale="en" chooseLocale={() => {}} leaveDevice={leaveDevice} />);
  return { desktop, rerender };
}

describe('deviceGroups', () => {
  it('groups by device in first-seen order; records without a device form one group', () => {
    const view = makeView({
      devices: [
        agent('a', { device: laptop }),
        agent('b'),
        agent('c', { device: server }),
        agent('d', { device: { ...laptop, presence: 'offline' } }),
        agent('e'),
        agent('f', { device: { name: 'Named only', presence: 'unknown' } }),
      ],
    });
    const groups = deviceGroups(view, false);
    expect(groups.map((group) => [group.name, group.status, group.records.map((record) => record.id)])).toEqual([
      ['Laptop', 'online', ['a', 'd']],
      ['', undefined, ['b', 'e']],
      ['Server', 'offline', ['c']],
      ['Named only', 'unknown', ['f']],
    ]);
  });

  it('leaves hidden revoked records out unless asked', () => {
    const view = makeView({ devices: [agent('a', { revoked: true, hidden: true }), agent('b', { hidden: true })] });
    expect(deviceGroups(view, false).flatMap((group) => group.records.map((record) => record.id))).toEqual(['b']);
    expect(deviceGroups(view, true).flatMap((group) => group.records.map((record) => record.id))).toEqual(['a', 'b']);
  });
});

describe('DevicesPage list', () => {
  it('shows the groups, the rows and their states', () => {
    const view = makeView({
      loaded: { devices: true },
      account,
      devices: [
        agent('a', { name: 'Scout', device: laptop, presence: 'online' }),
        agent('b', { name: 'Bolt', device: laptop, presence: 'unknown' }),
        agent('c', { name: 'Loose', presence: 'offline', revoked: true }),
      ],
      unconfirmedRemovals: new Set(['b']),
    });
    show(view);
    expect(screen.getByText('Choose an Agent to review settings and access.')).toBeTruthy();
    const laptopList = screen.getByRole('list', { name: 'Laptop' });
    expect(within(laptopList).getAllByRole('button').map((button) => button.id)).toEqual(['device-a', 'device-b']);
    const noDevice = screen.getByRole('list', { name: 'No linked device' });
    const headOf = (list: HTMLElement) => list.previousElementSibling as HTMLElement;
    expect(headOf(laptopList).getAttribute('data-presence')).toBe('online');
    expect(headOf(laptopList).querySelector('.presence-pill')?.textContent).toBe('Online');
    expect(headOf(noDevice).querySelector('.presence-pill')).toBeNull();
    const sub = (id: string) => document.querySelector(`#device-${id} .device-row-sub`)?.textContent;
    expect(sub('a')).toBe('Authorized · Reported: Online');
    expect(sub('b')).toBe('Access not yet verified · Reported: Unknown');
    expect(sub('c')).toBe('Revoked · Reported: Offline');
    expect(screen.queryByRole('button', { name: /Show hidden/ })).toBeNull();
  });

  it.each([
    ['an authorized agent shows what it reports', {}, 'online', 'Online'],
    ['an agent whose authorization is unknown reads unknown', { expires: Number.NaN }, 'online', 'Unknown'],
    ['a revoked agent reads offline whatever it reported', { revoked: true }, 'online', 'Offline'],
  ] as const)('the row shows the presence every other page shows: %s', (_name, patch, reported, shown) => {
    show(makeView({ loaded: { devices: true }, account, devices: [agent('a', { ...patch, device: laptop, presence: reported })] }));
    expect(document.querySelector('#device-a .presence-pill')?.textContent).toBe(shown);
    expect(document.querySelector('#device-a .device-row-sub')?.textContent).toContain('Reported: Online');
  });

  it('claims nothing online while the runtime cannot be reached, and again once it can', () => {
    const devices = [agent('a', { device: laptop, presence: 'online' }), agent('c', { device: server, presence: 'offline' })];
    const { rerender } = show(makeView({ loaded: { devices: true }, account, devices, synced: false }));
    const head = (name: string) => screen.getByRole('list', { name }).previousElementSibling as HTMLElement;
    const marks = () =>
      ['Laptop', 'Server'].map((name) => [head(name).getAttribute('data-presence'), head(name).querySelector('.presence-pill')?.textContent]);
    expect(marks()).toEqual([
      ['unknown', 'Unknown'],
      ['offline', 'Offline'],
    ]);
    rerender(makeView({ loaded: { devices: true }, account, devices, synced: true }));
    expect(marks()).toEqual([
      ['online', 'Online'],
      ['offline', 'Offline'],
    ]);
  });

  it('toggles hidden revoked records and marks them', () => {
    const view = makeView({
      loaded: { devices: true },
      devices: [agent('a', { name: 'Scout' }), agent('h', { name: 'Old', revoked: true })],
      hidden: new Set(['h']),
    });
    show(view);
    expect(document.getElementById('device-h')).toBeNull();
    const toggle = screen.getByRole('button', { name: 'Show hidden revoked records' });
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(toggle);
    const shown = screen.getByRole('button', { name: 'Hide revoked records' });
    expect(shown.getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('#device-h .home-pill')?.textContent).toBe('Hidden');
    expect(document.querySelector('#device-a .home-pill')).toBeNull();
  });

  it.each([
    { name: 'not loaded', view: {}, title: 'Checking for updates…', copy: 'If the list doesn’t load', help: false, sync: true },
    {
      name: 'not loaded, the read failed',
      view: { workspaceLoadFailed: true },
      title: 'Sync didn’t finish. Try again later.',
      copy: 'If the list doesn’t load',
      help: false,
      sync: true,
    },
    { name: 'no agents', view: { loaded: { devices: true } }, title: 'No connected Agents yet.', copy: 'Set up a managed Agent', help: true, sync: true },
    {
      name: 'every record hidden',
      view: { loaded: { devices: true }, devices: [agent('h', { revoked: true, hidden: true })] },
      title: 'No visible Agents',
      copy: 'Show hidden records to review',
      help: false,
      sync: false,
    },
  ] as const)('empty: $name', ({ view, title, copy, help, sync }) => {
    const { desktop } = show(makeView(view));
    const empty = screen.getByRole('status');
    expect(empty.querySelector('h2')?.textContent).toBe(title);
    expect(empty.textContent).toContain(copy);
    expect(within(empty).queryByRole('button', { name: 'Open setup guide' }) !== null).toBe(help);
    const refresh = within(empty).queryByRole('button', { name: 'Refresh' });
    expect(refresh !== null).toBe(sync);
    if (refresh !== null) {
      fireEvent.click(refresh);
      expect(desktop.refresh).toHaveBeenCalledWith(true);
    }
  });

  it('disables refresh while syncing', () => {
    show(makeView({ syncing: true }));
    expect(screen.getByRole('button', { name: 'Refresh' })).toHaveProperty('disabled', true);
  });
});

describe('DevicesPage selection and focus', () => {
  const devices = [agent('a', { name: 'Scout', device: laptop }), agent('b', { name: 'Bolt', device: laptop })];

  it('selects a row, shows the inspector with focus on its title, and returns focus to the row', () => {
    const base = makeView({ loaded: { devices: true }, devices, account });
    const { desktop, rerender } = show(base);
    fireEvent.click(document.getElementById('device-b') as HTMLElement);
    expect(desktop.selectDevice).toHaveBeenCalledWith('b');
    rerender({ ...base, selected: { device: 'b' } });
    expect(screen.queryByRole('list', { name: 'Laptop' })).toBeNull();
    expect(document.activeElement?.textContent).toBe('Bolt');
    rerender(base);
    expect(document.activeElement?.id).toBe('device-b');
  });

  it('focuses the page title when the agent’s row is gone', () => {
    const base = makeView({ loaded: { devices: true }, devices, account });
    const { rerender } = show({ ...base, selected: { device: 'b' } });
    rerender({ ...base, devices: devices.slice(0, 1), selected: {} });
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Devices' }));
  });

  it('shows the list for a selection that names no record', () => {
    show(makeView({ loaded: { devices: true }, devices, selected: { device: 'gone' } }));
    expect(screen.getByRole('heading', { name: 'Devices' })).toBeTruthy();
  });
});
