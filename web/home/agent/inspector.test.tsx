import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator } from '../../core/i18n';
import type { AgentRecord, AgentSettings } from '../../core/records';
import type { LeaveGuard } from '../../core/screens';
import type { View } from '../../core/store/view';
import { AgentInspector } from './AgentInspector';
import { agentRecord, agentSettings, agentView, deferred, storeDouble } from './testSupport';

const t = makeTranslator('en');

afterEach(cleanup);

function mount(view: View, agent: AgentRecord = view.devices[0] as AgentRecord) {
  const store = storeDouble(view);
  const report = vi.fn();
  const leave = { current: null as LeaveGuard | null };
  const heading = createRef<HTMLHeadingElement>();
  function Screen() {
    const live = store.useLiveView();
    const shown = live.devices.find((entry) => entry.id === agent.id) ?? agent;
    return (
      <AgentInspector agent={shown} desktop={store.desktop} view={live} t={t} locale="en" heading={heading} report={report} leaveDevice={leave} />
    );
  }
  const rendered = render(<Screen />);
  return { ...store, report, leave, heading, rendered };
}

const byName = (name: string) => screen.getByRole('button', { name });
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('AgentInspector layout', () => {
  it('shows who and where the agent is, with the form for an active agent', () => {
    const { heading } = mount(agentView());
    expect(heading.current?.textContent).toBe('Scout');
    const facts = document.querySelector('.agent-facts') as HTMLElement;
    expect(within(facts).getByText('Studio Mac · Online')).toBeTruthy();
    expect(within(facts).getByText('Authorized').getAttribute('data-tone')).toBe('success');
    expect(screen.getByRole('form', { name: 'Agent settings' })).toBeTruthy();
    // The description stands back while the form shows.
    expect(screen.queryByText('Reads the build logs.')).toBeNull();
    expect(byName('Revoke Agent access on all devices')).toBeTruthy();
  });

  it('claims neither the device nor the agent online while the runtime cannot be reached', () => {
    mount(agentView({ patch: { synced: false } }));
    const facts = document.querySelector('.agent-facts') as HTMLElement;
    expect(within(facts).getByText('Studio Mac · Unknown')).toBeTruthy();
    expect(screen.queryByText(/Online/)).toBeNull();
  });

  it('gives an agent in state unknown the no-settings card, not the form', () => {
    mount(agentView({ agent: agentRecord({ expires: Number.NaN }) }));
    expect(screen.getByText('This Agent has no editable local settings.')).toBeTruthy();
    expect(screen.queryByRole('form')).toBeNull();
    expect(screen.getByText('Reads the build logs.')).toBeTruthy();
    const chip = screen.getAllByText('Unknown').find((element) => element.hasAttribute('data-tone'));
    expect(chip?.getAttribute('data-tone')).toBe('warning');
  });

  it('shows a hidden revoked record with reconnect and hidden cards, no hide button and no manage card', () => {
    const agent = agentRecord({ revoked: true, hidden: true });
    mount(agentView({ agent }));
    expect(screen.getByText('Reconnect the Agent')).toBeTruthy();
    expect(screen.getByText(/This grant was revoked, so its settings are read-only. Set up a new connection on Studio Mac/)).toBeTruthy();
    expect(screen.getByText('Hidden from the default Devices list')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Hide revoked record from this list' })).toBeNull();
    expect(screen.queryByText('Manage access')).toBeNull();
  });

  it.each([
    [agentRecord({ revoked: true, device: undefined }), /Access was revoked and no device is linked/],
    [agentRecord({ expires: 1000 }), /This grant has expired. Set up a new connection on Studio Mac/],
    [agentRecord({ expires: 1000, device: { name: '', presence: 'offline' } }), /on the Agent’s device with this account/],
  ])('explains how to reconnect %#', (agent, hint) => {
    const { desktop } = mount(agentView({ agent }));
    expect(screen.getByText(hint)).toBeTruthy();
    fireEvent.click(byName('Refresh device status'));
    expect(desktop.refresh).toHaveBeenCalledWith(true);
  });

  it('hides a revoked record and returns to the list', async () => {
    const agent = agentRecord({ revoked: true });
    const { desktop, report } = mount(agentView({ agent }));
    expect(byName('Remove revoked Agent record')).toBeTruthy();
    await act(async () => fireEvent.click(byName('Hide revoked record from this list')));
    expect(desktop.deviceAction).toHaveBeenCalledWith({ op: 'hide_agent', id: 'agtc_1' });
    expect(report).toHaveBeenCalledWith('hideConfirmed');
    expect(desktop.selectDevice).toHaveBeenCalledWith();
  });

  it('shows a failed hide in the hidden-record card and stays', async () => {
    const { desktop, report } = mount(agentView({ agent: agentRecord({ revoked: true }) }));
    desktop.deviceAction.mockResolvedValue('actionUnavailable');
    await act(async () => fireEvent.click(byName('Hide revoked record from this list')));
    expect(screen.getByText('Could not complete this action. Check access and try again.')).toBeTruthy();
    expect(report).not.toHaveBeenCalled();
    expect(desktop.selectDevice).not.toHaveBeenCalled();
  });
});

describe('AgentInspector removal', () => {
  it('revokes and removes after confirmation', async () => {
    const { desktop, report } = mount(agentView());
    fireEvent.click(byName('Revoke Agent access on all devices'));
    const dialog = screen.getByRole('dialog', { name: 'Revoke access for Scout?' });
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Cancel' }));
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Revoke access and remove local record' })));
    expect(desktop.deviceAction).toHaveBeenCalledWith({ op: 'remove_agent', id: 'agtc_1' });
    expect(report).toHaveBeenCalledWith('revokeConfirmed');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the dialog open in its unconfirmed form when the removal fails', async () => {
    const { desktop, set, view } = mount(agentView());
    const answer = deferred<'actionUnavailable'>();
    desktop.deviceAction.mockImplementation(() => answer.promise);
    fireEvent.click(byName('Revoke Agent access on all devices'));
    fireEvent.click(byName('Revoke access and remove local record'));
    expect(screen.getByText('Waiting for confirmation…')).toBeTruthy();
    // Cannot be dismissed while the removal runs.
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
    await act(async () => {
      set({ ...view(), unconfirmedRemovals: new Set(['agtc_1']) });
      answer.resolve('actionUnavailable');
      await answer.promise;
    });
    const dialog = screen.getByRole('dialog', { name: 'Check removal status for Scout' });
    expect(within(dialog).getByRole('alert').textContent).toMatch(/Revocation wasn’t confirmed/);
    expect(within(dialog).getByText('Refreshing checks the current status. It does not repeat the action.')).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: 'Close' })).toBeTruthy();
    expect(within(document.querySelector('.agent-facts') as HTMLElement).getByText('Access not yet verified')).toBeTruthy();
  });

  it('closes and reports when the check finds the record gone', async () => {
    const { desktop, report } = mount(agentView({ patch: { unconfirmedRemovals: new Set(['agtc_1']) } }));
    desktop.checkDeviceRemoval.mockResolvedValue('missing');
    fireEvent.click(byName('Check removal status'));
    await act(async () => fireEvent.click(byName('Refresh device status')));
    expect(desktop.checkDeviceRemoval).toHaveBeenCalledWith('agtc_1');
    expect(report).toHaveBeenCalledWith('removalNoLongerListed');
    expect(screen.queryByRole('dialog')).toBeNull();
    // The check never repeats the removal.
    expect(desktop.deviceAction).not.toHaveBeenCalled();
  });

  it('shows the verified state when the check finds the record still listed', async () => {
    const agent = agentRecord();
    const { desktop, set, view } = mount(agentView({ agent, patch: { unconfirmedRemovals: new Set(['agtc_1']) } }));
    desktop.checkDeviceRemoval.mockImplementation(async () => {
      set({ ...view(), unconfirmedRemovals: new Set() });
      return agent;
    });
    fireEvent.click(byName('Check removal status'));
    await act(async () => fireEvent.click(byName('Refresh device status')));
    const dialog = screen.getByRole('dialog', { name: 'Check removal status for Scout' });
    expect(within(dialog).getByText('The Agent still appears in Devices. This check did not repeat the operation.')).toBeTruthy();
    expect(within(dialog).getByText('Verified authorization: Authorized')).toBeTruthy();
    expect(within(dialog).getAllByRole('button').map((button) => button.textContent)).toEqual(['Close']);
  });

  it('says so when the check itself fails', async () => {
    const { desktop } = mount(agentView({ patch: { unconfirmedRemovals: new Set(['agtc_1']) } }));
    desktop.checkDeviceRemoval.mockResolvedValue('unconfirmed');
    fireEvent.click(byName('Check removal status'));
    await act(async () => fireEvent.click(byName('Refresh device status')));
    expect(screen.getByText(/Couldn’t verify the latest status/)).toBeTruthy();
  });
});

describe('AgentInspector when a request throws', () => {
  it('ends the removal check, reads as unconfirmed and lets the dialog close', async () => {
    const { desktop } = mount(agentView({ patch: { unconfirmedRemovals: new Set(['agtc_1']) } }));
    desktop.checkDeviceRemoval.mockRejectedValue(new Error('bridge gone'));
    fireEvent.click(byName('Check removal status'));
    await act(async () => fireEvent.click(byName('Refresh device status')));
    const dialog = screen.getByRole('dialog', { name: 'Check removal status for Scout' });
    expect(within(dialog).getByText(/Couldn’t verify the latest status/)).toBeTruthy();
    expect((within(dialog).getByRole('button', { name: 'Close' }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('ends the save, keeps the draft and lets the person leave', async () => {
    const { desktop, leave } = mount(agentView());
    desktop.deviceAction.mockRejectedValue(new Error('bridge gone'));
    fireEvent.change(field('Agent name'), { target: { value: 'Scout 2' } });
    await act(async () => fireEvent.click(byName('Save settings')));
    expect(document.querySelector('.agent-save-status')?.textContent).toBe(
      'Could not complete this action. Check access and try again.',
    );
    expect(field('Agent name').value).toBe('Scout 2');
    expect(field('Agent name').disabled).toBe(false);
    expect((byName('Back to devices') as HTMLButtonElement).disabled).toBe(false);
    // Still dirty, so leaving asks first instead of being dropped.
    act(() => leave.current?.(vi.fn(), null));
    expect(screen.getByRole('alertdialog', { name: 'Leave without saving?' })).toBeTruthy();
  });
});

describe('AgentInspector leave guard', () => {
  it('asks before leaving with unsaved settings', () => {
    const { leave, desktop } = mount(agentView());
    const proceed = vi.fn();
    leave.current?.(proceed, null);
    expect(proceed).toHaveBeenCalledTimes(1);

    fireEvent.change(field('Agent name'), { target: { value: 'Scout 2' } });
    fireEvent.click(byName('Back to devices'));
    const dialog = screen.getByRole('alertdialog', { name: 'Leave without saving?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(desktop.selectDevice).not.toHaveBeenCalled();
    expect(field('Agent name').value).toBe('Scout 2');

    const toolbar = vi.fn();
    act(() => leave.current?.(toolbar, null));
    fireEvent.click(byName('Discard and leave'));
    expect(toolbar).toHaveBeenCalledTimes(1);
  });

  it('drops navigation while a save runs', async () => {
    const { leave, desktop } = mount(agentView());
    const answer = deferred<''>();
    desktop.deviceAction.mockImplementation(() => answer.promise);
    fireEvent.change(field('Agent name'), { target: { value: 'Scout 2' } });
    fireEvent.click(byName('Save settings'));
    expect((byName('Back to devices') as HTMLButtonElement).disabled).toBe(true);
    const proceed = vi.fn();
    leave.current?.(proceed, null);
    expect(proceed).not.toHaveBeenCalled();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await act(async () => {
      answer.resolve('');
      await answer.promise;
    });
  });

  it('clears its guard when it closes', () => {
    const { leave, rendered } = mount(agentView());
    expect(leave.current).not.toBeNull();
    rendered.unmount();
    expect(leave.current).toBeNull();
  });
});

describe('AgentSettingsForm', () => {
  const status = () => document.querySelector('.agent-save-status') as HTMLElement;

  it('drops the draft when a field returns to its saved value', () => {
    mount(agentView());
    fireEvent.change(field('Agent name'), { target: { value: 'Scout 2' } });
    expect(status().getAttribute('data-tone')).toBe('dirty');
    expect(byName('Discard changes')).toBeTruthy();
    fireEvent.change(field('Agent name'), { target: { value: 'Scout' } });
    expect(status().getAttribute('data-tone')).toBe('idle');
    expect(status().textContent).toBe('No changes');
    expect(screen.queryByRole('button', { name: 'Discard changes' })).toBeNull();
  });

  it.each([
    {
      what: 'a save',
      start: (desktop: ReturnType<typeof storeDouble>['desktop']) => {
        const answer = deferred<''>();
        desktop.deviceAction.mockImplementation(() => answer.promise);
        fireEvent.click(byName('Save settings'));
        return () => answer.resolve('');
      },
    },
    {
      what: 'a removal',
      start: (desktop: ReturnType<typeof storeDouble>['desktop']) => {
        const answer = deferred<'actionUnavailable'>();
        desktop.deviceAction.mockImplementation(() => answer.promise);
        fireEvent.click(byName('Revoke Agent access on all devices'));
        fireEvent.click(byName('Revoke access and remove local record'));
        return () => answer.resolve('actionUnavailable');
      },
    },
  ])('keeps Discard changes disabled while $what runs', async ({ start }) => {
    const { desktop } = mount(agentView());
    fireEvent.change(field('Agent name'), { target: { value: 'Scout 2' } });
    const finish = start(desktop);
    const discard = byName('Discard changes') as HTMLButtonElement;
    expect(discard.disabled).toBe(true);
    fireEvent.click(discard);
    expect(field('Agent name').value).toBe('Scout 2');
    await act(async () => finish());
  });

  it.each([
    { key: 's', mod: { ctrlKey: true } },
    { key: 'S', mod: { metaKey: true } },
  ])('saves changed valid values with $key and $mod', async ({ key, mod }) => {
    const { desktop } = mount(agentView());
    fireEvent.change(field('Agent name'), { target: { value: 'Scout 2' } });
    let prevented = false;
    await act(async () => {
      prevented = !fireEvent.keyDown(field('Agent name'), { key, ...mod });
    });
    expect(prevented).toBe(true);
    expect(desktop.deviceAction).toHaveBeenCalledWith({
      op: 'save_settings',
      id: 'agtc_1',
      settings: agentSettings({ name: 'Scout 2' }),
      expected: agentSettings(),
    });
    expect(status().textContent).toBe('Settings saved.');
    expect(status().getAttribute('data-tone')).toBe('success');
  });

  it('does not save invalid values, yet keeps the browser from saving the page', () => {
    const { desktop } = mount(agentView());
    fireEvent.change(field('Agent name'), { target: { value: '   ' } });
    expect(fireEvent.keyDown(field('Agent name'), { key: 's', ctrlKey: true })).toBe(false);
    expect(desktop.deviceAction).not.toHaveBeenCalled();
    expect(status().textContent).toBe('Fix the highlighted fields to save.');
    expect((byName('Save settings') as HTMLButtonElement).disabled).toBe(true);
  });

  const nameCases = [
    { value: '界'.repeat(27), flagged: true },
    { value: `${'界'.repeat(26)}ab`, flagged: false },
    { value: 'a\u0007b', flagged: true },
  ];
  it.each(nameCases)('checks the name $value', ({ value, flagged }) => {
    mount(agentView());
    fireEvent.change(field('Agent name'), { target: { value } });
    expect(field('Agent name').getAttribute('aria-invalid') === 'true').toBe(flagged);
    expect(screen.queryByText('Enter a name within 80 bytes, without control characters.') !== null).toBe(flagged);
  });

  it('counts the introduction and says how much to remove', () => {
    mount(agentView());
    fireEvent.change(field('Introduction'), { target: { value: 'a'.repeat(501) } });
    const counter = document.querySelector('.agent-counter') as HTMLElement;
    expect(counter.textContent).toBe('501 / 500');
    expect(counter.hasAttribute('data-over')).toBe(true);
    expect(screen.getByText('Remove 1 character to fit the limit.')).toBeTruthy();
  });

  it('joins an introduction with line breaks into one paragraph', () => {
    mount(agentView());
    fireEvent.change(field('Introduction'), { target: { value: 'first\n\nsecond' } });
    expect(screen.getByText('Remove line breaks and tabs before saving.')).toBeTruthy();
    fireEvent.click(byName('Join into one paragraph'));
    expect((field('Introduction') as unknown as HTMLTextAreaElement).value).toBe('first second');
    expect(document.activeElement).toBe(field('Introduction'));
    expect(screen.getByText('Use one paragraph. Brenlo sends it to the model with each request.')).toBeTruthy();
  });

  it.each([
    ['12345 !!', true],
    ['', false],
    ['版本 2', false],
  ])('checks the introduction %j', (value, flagged) => {
    mount(agentView());
    fireEvent.change(field('Introduction'), { target: { value } });
    expect(screen.queryByText('Include at least one letter and no control characters, or leave blank.') !== null).toBe(flagged);
  });

  it.each([
    ['', true, ''],
    ['2.5', true, '2.5'],
    ['51', true, '51'],
    ['0', false, '0'],
    ['50', false, '50'],
  ])('checks the context count %j', (typed, flagged, shown) => {
    mount(agentView());
    fireEvent.change(field('Context messages'), { target: { value: typed } });
    expect(field('Context messages').value).toBe(shown);
    expect(screen.queryByText('Enter a whole number from 0 to 50.') !== null).toBe(flagged);
  });

  it('keeps the reply scope when automatic replies are off', async () => {
    const { desktop } = mount(agentView({ settings: agentSettings({ newMessages: 'direct-only' }) }));
    fireEvent.click(screen.getByRole('switch', { name: 'Automatic replies' }));
    expect((field('Reply scope') as unknown as HTMLSelectElement).disabled).toBe(true);
    await act(async () => fireEvent.click(byName('Save settings')));
    const sent = desktop.deviceAction.mock.calls[0]?.[0] as { settings: AgentSettings };
    expect(sent.settings).toEqual(agentSettings({ newMessages: 'direct-only', replyPolicy: 'disabled' }));
  });

  it('marks a refused save stale and offers the draft for copying', async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { desktop } = mount(agentView());
    desktop.deviceAction.mockResolvedValue('settingsChanged');
    fireEvent.change(field('Agent name'), { target: { value: 'Mine' } });
    await act(async () => fireEvent.click(byName('Save settings')));
    expect(status().textContent).toMatch(/^Settings changed elsewhere. Copy your draft/);
    expect(status().getAttribute('data-tone')).toBe('attention');
    expect((byName('Save settings') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(byName('Copy my settings draft')));
    expect(writeText).toHaveBeenCalledWith(
      JSON.stringify(
        { name: 'Mine', introduction: 'Helps with builds.', newMessages: 'topic-policy', replyPolicy: 'automatic', lazyLoading: false, contextMessages: 10 },
        null,
        2,
      ),
    );
    expect(screen.getByText('Settings draft copied.')).toBeTruthy();
    fireEvent.click(byName('Discard changes'));
    expect(field('Agent name').value).toBe('Scout');
    expect(document.activeElement).toBe(field('Agent name'));
    expect(screen.queryByRole('button', { name: 'Copy my settings draft' })).toBeNull();
  });

  it('treats settings saved elsewhere meanwhile as a conflict', () => {
    const { set, view } = mount(agentView());
    fireEvent.change(field('Agent name'), { target: { value: 'Mine' } });
    act(() => {
      const current = view();
      set({ ...current, settings: { hidden: [], items: { agtc_1: agentSettings({ contextMessages: 3 }) } } });
    });
    expect(status().textContent).toMatch(/^Settings changed elsewhere/);
  });
});
