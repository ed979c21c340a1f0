import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator } from '../../core/i18n';
import type { AgentRecord, Workspace } from '../../core/records';
import type { View } from '../../core/store/view';
import { WorkspaceAccessCard } from './WorkspaceAccessCard';
import { workspaceStateKey } from './workspaceCard';
import { agentRecord, agentView, deferred, storeDouble, workspace } from './testSupport';

const t = makeTranslator('en');

afterEach(cleanup);

function mount(view: View, options: { editing?: boolean; blocked?: boolean } = {}) {
  const store = storeDouble(view);
  const agent = view.devices[0] as AgentRecord;
  function Card() {
    const live = store.useLiveView();
    const [pending, setPending] = useState(false);
    return (
      <WorkspaceAccessCard
        desktop={store.desktop}
        view={live}
        agent={live.devices.find((entry) => entry.id === agent.id) ?? agent}
        name="Scout"
        translate={t}
        editing={options.editing ?? false}
        blocked={(options.blocked ?? false) || pending}
        pending={pending}
        onPending={setPending}
      />
    );
  }
  render(<Card />);
  return store;
}

const text = () => (document.querySelector('.workspace-card') as HTMLElement).textContent ?? '';
const button = (name: string) => screen.queryByRole('button', { name });

describe('workspaceStateKey', () => {
  const base = agentView();
  const agent = agentRecord();
  const cases: readonly [string, View, AgentRecord, string | undefined][] = [
    ['no account', { ...base, account: undefined }, agent, 'workspaceVerify'],
    ['a revoked agent', base, agentRecord({ revoked: true }), 'workspaceVerify'],
    ['an unconfirmed removal', { ...base, unconfirmedRemovals: new Set(['agtc_1']) }, agent, 'workspaceVerify'],
    ['no device', base, agentRecord({ device: { name: 'x', presence: 'online' } }), 'workspaceUnbound'],
    ['an unconfirmed binding', { ...base, workspaceBindings: new Map() }, agent, 'workspaceVerifyOnline'],
    ['a failed load', { ...base, settings: undefined, workspaceLoadFailed: true }, agent, 'workspaceLoadFailed'],
    ['no workspace for the agent', base, agent, 'workspaceNotLocal'],
    ['a runtime without workspaces', { ...base, settings: { hidden: [], items: {} } }, agent, 'workspaceLegacy'],
    ['settings not loaded', { ...base, settings: undefined }, agent, 'checkingList'],
  ];
  it.each(cases)('%s', (_name, view, record, key) => {
    expect(workspaceStateKey(view, record, undefined, false)).toBe(key);
  });

  it('with a workspace: offline first, then unsaved settings', () => {
    const bound = workspace();
    expect(workspaceStateKey({ ...base, synced: false }, agent, bound, true)).toBe('workspaceOffline');
    expect(workspaceStateKey(base, agent, bound, true)).toBe('workspaceFinishSettings');
    expect(workspaceStateKey(base, agent, bound, false)).toBeUndefined();
  });
});

describe('WorkspaceAccessCard', () => {
  it('shows a read/write grant with the write hint and both buttons', () => {
    mount(agentView({ workspace: workspace({ access: 'workspace-full' }) }));
    expect(screen.getByText('/Users/ada/work/scout').tagName).toBe('CODE');
    expect(text()).toContain('Project copy · Brenlo');
    expect(text()).toContain('File access: Read/write');
    expect(text()).toContain('Brenlo can read, create, modify or delete files in this copy.');
    expect(button('Change access')).not.toBeNull();
    expect(button('Revoke file access')).not.toBeNull();
    expect(text()).toContain('Only your requests as the owner');
  });

  it('shows no hint under a read-only grant', () => {
    mount(agentView({ workspace: workspace({ access: 'workspace-read' }) }));
    expect(text()).toContain('File access: Read-only');
    expect(text()).not.toContain('Brenlo can read, create');
  });

  it('offers only revocation for a granted Windows path', () => {
    mount(agentView({ workspace: workspace({ path: 'C:\\work\\scout', access: 'workspace-read' }) }));
    expect(text()).toContain('File access requires a compatible Runtime on the Agent’s device.');
    expect(button('Change access')).toBeNull();
    expect(button('Revoke file access')).not.toBeNull();
  });

  it('offers nothing for an ungranted Windows path', () => {
    mount(agentView({ workspace: workspace({ path: 'C:\\work\\scout' }) }));
    expect(text()).toContain('Configured file access: Not granted');
    expect(button('Change access')).toBeNull();
    expect(button('Revoke file access')).toBeNull();
    expect(text()).not.toContain('Only your requests as the owner');
  });

  it('explains an unavailable directory and offers a refresh', () => {
    const { desktop } = mount(agentView({ workspace: workspace({ available: false }) }));
    expect(text()).toContain('The configured directory is unavailable.');
    expect(text()).toContain('Configured file access: Not granted');
    expect(button('Change access')).toBeNull();
    fireEvent.click(button('Refresh device status') as HTMLElement);
    expect(desktop.refresh).toHaveBeenCalledWith(true);
  });

  it('waits for saved settings before offering a change', () => {
    mount(agentView({ workspace: workspace() }), { editing: true });
    expect(text()).toContain('Save or discard your settings edits before changing file access.');
    expect(button('Change access')).toBeNull();
  });

  it('offers Codex read access only, with its own explanation', () => {
    mount(agentView({ workspace: workspace({ harness: 'codex' }) }));
    fireEvent.click(button('Change access') as HTMLElement);
    const dialog = screen.getByRole('dialog', { name: 'Change file access for Scout?' });
    expect(within(dialog).getAllByRole('radio')).toHaveLength(1);
    fireEvent.click(within(dialog).getByRole('radio', { name: 'Read-only' }));
    expect(within(dialog).getByText('Codex can only read committed files in this copy, not uncommitted changes.')).toBeTruthy();
  });

  it('starts with nothing chosen and cannot confirm the current access', () => {
    mount(agentView({ workspace: workspace() }));
    fireEvent.click(button('Change access') as HTMLElement);
    const confirm = within(screen.getByRole('dialog')).getByRole('button', { name: 'Confirm change' }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'Read/write' }));
    expect((screen.getByRole('button', { name: 'Allow read and write in this copy' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('confirms a grant and keeps the result until the revision moves on', async () => {
    const before = workspace();
    const after = workspace({ access: 'workspace-read', revision: '5' });
    const store = mount(agentView({ workspace: before }));
    const answer = deferred<''>();
    store.desktop.changeWorkspaceAccess.mockImplementation(() => answer.promise);
    fireEvent.click(button('Change access') as HTMLElement);
    fireEvent.click(screen.getByRole('radio', { name: 'Read-only' }));
    fireEvent.click(screen.getByRole('button', { name: 'Allow read-only access' }));
    expect(store.desktop.changeWorkspaceAccess).toHaveBeenCalledWith('agtc_1', before, 'workspace-read');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(text()).toContain('Waiting for confirmation…');
    await act(async () => {
      const view = store.view();
      store.set({ ...view, settings: { hidden: [], items: view.settings?.items ?? {}, workspaces: { agtc_1: after } } });
      answer.resolve('');
      await answer.promise;
    });
    expect(text()).toContain('File access updated.');
    act(() => {
      const view = store.view();
      store.set({ ...view, settings: { hidden: [], items: {}, workspaces: { agtc_1: workspace({ access: 'workspace-read', revision: '6' }) } } });
    });
    expect(text()).not.toContain('File access updated.');
  });

  it.each([
    ['a grant', 'Change access', 'Allow read-only access', workspace()],
    ['a revocation', 'Revoke file access', 'Confirm revocation', workspace({ access: 'workspace-full' })],
  ])('puts the focus on the card, not the page, once %s is confirmed', async (_name, opener, confirm, bound) => {
    const store = mount(agentView({ workspace: bound }));
    const answer = deferred<''>();
    store.desktop.changeWorkspaceAccess.mockImplementation(() => answer.promise);
    const start = button(opener) as HTMLButtonElement;
    start.focus();
    fireEvent.click(start);
    const radio = screen.queryByRole('radio', { name: 'Read-only' });
    if (radio !== null) fireEvent.click(radio);
    fireEvent.click(screen.getByRole('button', { name: confirm }));
    const card = screen.getByRole('region', { name: 'Working directory on this device' });
    expect(document.activeElement).toBe(card);
    await act(async () => {
      answer.resolve('');
      await answer.promise;
    });
    expect(document.activeElement).toBe(card);
  });

  it('reports an unconfirmed change and offers a refresh', async () => {
    const store = mount(agentView({ workspace: workspace({ access: 'workspace-full' }) }));
    store.desktop.changeWorkspaceAccess.mockResolvedValue('');
    fireEvent.click(button('Revoke file access') as HTMLElement);
    const dialog = screen.getByRole('dialog', { name: 'Revoke file access for Scout?' });
    expect(within(dialog).queryByRole('radio')).toBeNull();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm revocation' })));
    // The store said yes but the workspace still shows the old access.
    expect(text()).toContain('Access change not confirmed.');
    expect(button('Refresh device status')).not.toBeNull();
  });

  it('reads the unavailable failure as "not increased" while the directory is missing', async () => {
    const store = mount(agentView({ workspace: workspace() }));
    store.desktop.changeWorkspaceAccess.mockImplementation(async () => {
      const view = store.view();
      store.set({ ...view, settings: { hidden: [], items: {}, workspaces: { agtc_1: workspace({ available: false, revision: '5' }) } } });
      return 'workspaceAccessUnavailable';
    });
    fireEvent.click(button('Change access') as HTMLElement);
    fireEvent.click(screen.getByRole('radio', { name: 'Read-only' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Allow read-only access' })));
    expect(text()).toContain('File access was not increased.');
    expect(text()).not.toContain('The working directory is unavailable.');
  });

  it('copies the path it shows', async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    mount(agentView({ workspace: workspace() }));
    await act(async () => fireEvent.click(button('Copy path') as HTMLElement));
    expect(writeText).toHaveBeenCalledWith('/Users/ada/work/scout');
    expect(text()).toContain('Copied.');
  });
});
