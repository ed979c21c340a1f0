import { Copy, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import type { Translate } from '../../core/i18n';
import { copyText, StatusNotice } from '../../core/pieces';
import { accessChoices, type AgentRecord, type Workspace, type WorkspaceAccess } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import { boundWorkspace } from '../../core/store/roster';
import type { View } from '../../core/store/view';
import { PlainButton } from './PlainButton';
import { WorkspaceAccessDialog } from './WorkspaceAccessDialog';
import {
  isManageable,
  offersRefresh,
  shownResultKey,
  toolHintKey,
  workspaceStateKey,
  type WorkspaceResult,
} from './workspaceCard';

export interface WorkspaceAccessCardProps {
  readonly desktop: Pick<DesktopStore, 'changeWorkspaceAccess' | 'refresh' | 'get'>;
  readonly view: View;
  readonly agent: AgentRecord;
  readonly name: string;
  readonly translate: Translate;
  // The settings form holds unsaved changes.
  readonly editing: boolean;
  // Settings are being saved or another inspector action runs.
  readonly blocked: boolean;
  // A workspace change is running.
  readonly pending: boolean;
  readonly onPending: (pending: boolean) => void;
}

// The bound workspace as it is now, or none once the page shows something else.
function reread(desktop: Pick<DesktopStore, 'get'>, agentId: string): Workspace | undefined {
  const view = desktop.get();
  if (view.page !== 'devices' || view.selected.device !== agentId) return undefined;
  const record = view.devices.find((entry) => entry.id === agentId);
  return record === undefined ? undefined : boundWorkspace(view, record);
}

export function WorkspaceAccessCard({
  desktop,
  view,
  agent,
  name,
  translate: t,
  editing,
  blocked,
  pending,
  onPending,
}: WorkspaceAccessCardProps) {
  const [result, setResult] = useState<WorkspaceResult | null>(null);
  const card = useRef<HTMLElement>(null);
  const workspace = boundWorkspace(view, agent);
  const choices = workspace === undefined ? [] : accessChoices(workspace);
  const manageable = isManageable(workspace);
  const stateKey = workspaceStateKey(view, agent, workspace, editing);
  const toolHint = workspace === undefined ? undefined : toolHintKey(workspace, choices);
  const shown = shownResultKey(result, workspace, toolHint);
  const refreshOffer = offersRefresh(view, agent, stateKey, toolHint, shown);

  async function copyPath() {
    const drawn = workspace;
    if (drawn === undefined || reread(desktop, agent.id) !== drawn) return;
    const copied = await copyText(drawn.path);
    if (reread(desktop, agent.id) === drawn) {
      setResult({ key: copied ? 'copied' : 'copyFailed', revision: drawn.revision });
    }
  }

  // A confirmed change disables the button the dialog hands the focus back to: the card
  // takes it instead, where the change's progress and result are read out.
  useEffect(() => {
    const section = card.current;
    if (!pending || section === null) return;
    const active = document.activeElement;
    const lost =
      active === null ||
      active === document.body ||
      (section.contains(active) && active !== section && active instanceof HTMLButtonElement && active.disabled);
    if (lost) section.focus({ preventScroll: true });
  }, [pending]);

  async function change(mode: WorkspaceAccess) {
    if (workspace === undefined || blocked || stateKey !== undefined) return;
    onPending(true);
    setResult(null);
    try {
      const answer = await desktop.changeWorkspaceAccess(agent.id, workspace, mode);
      const now = reread(desktop, agent.id);
      if (answer === '' && now !== undefined && now.access === mode) {
        setResult({ key: mode === 'read-only' ? 'workspaceRevoked' : 'workspaceSaved', revision: now.revision });
      } else {
        setResult({ key: answer === '' ? 'workspaceUnconfirmed' : answer });
      }
    } finally {
      onPending(false);
    }
  }

  function selectAll(event: MouseEvent<HTMLElement>) {
    const selection = window.getSelection();
    if (selection === null) return;
    const range = document.createRange();
    range.selectNodeContents(event.currentTarget);
    selection.removeAllRanges();
    selection.addRange(range);
  }

  return (
    <section ref={card} tabIndex={-1} className="agent-card workspace-card" aria-label={t('localWorkspace')}>
      <div className="agent-card-head">
        <h2 className="agent-card-title">{t('localWorkspace')}</h2>
        {workspace !== undefined && (
          <span className="agent-hint">
            {t(workspace.mode === 'project' ? 'workspaceProject' : 'workspaceStandalone')} ·{' '}
            {workspace.harness === 'brenlo' ? 'Brenlo' : 'Codex'}
          </span>
        )}
      </div>
      {workspace !== undefined && (
        <>
          <div className="workspace-path-row">
            <code className="workspace-path" dir="ltr" onClick={selectAll}>
              {workspace.path}
            </code>
            <button
              type="button"
              className="topic-btn topic-btn-ghost workspace-copy"
              aria-label={t('copyWorkspacePath')}
              title={t('copyWorkspacePath')}
              onClick={() => void copyPath()}
            >
              <Copy aria-hidden="true" focusable="false" />
            </button>
          </div>
          {toolHint !== undefined && <p className="agent-hint">{t(toolHint)}</p>}
          <div className="workspace-access-line">
            <span>
              {t(toolHint !== undefined || stateKey === 'workspaceOffline' ? 'workspaceConfigured' : 'workspaceAccess')}
              {': '}
              <strong>{t(workspace.access === 'read-only' ? 'workspaceNotGranted' : `workspace_${workspace.access}`)}</strong>
            </span>
            {stateKey === undefined && manageable && (
              <WorkspaceAccessDialog
                key={JSON.stringify(workspace)}
                workspace={workspace}
                choices={choices}
                name={name}
                translate={t}
                disabled={blocked}
                change={(mode) => void change(mode)}
              />
            )}
          </div>
          {toolHint === undefined && workspace.access === 'workspace-full' && (
            <p className="agent-hint">{t('workspaceHint_workspace-full')}</p>
          )}
          {manageable && <p className="agent-hint workspace-scope">{t('workspaceScope')}</p>}
        </>
      )}
      {stateKey !== undefined && <p className="agent-hint">{t(stateKey)}</p>}
      <StatusNotice>{pending ? t('deviceActionPending') : shown === undefined ? '' : t(shown)}</StatusNotice>
      {refreshOffer && (
        <div>
          <PlainButton
            look="secondary"
            small
            icon={<RefreshCw aria-hidden="true" focusable="false" />}
            disabled={blocked || view.syncing}
            onClick={() => {
              setResult(null);
              void desktop.refresh(true);
            }}
          >
            {t('refreshDeviceStatus')}
          </PlainButton>
        </div>
      )}
    </section>
  );
}
