import { useId, useState } from 'react';
import { Dialog, RadioList, RadioListItem } from '../../kit';
import type { Translate } from '../../core/i18n';
import type { GrantableAccess, Workspace, WorkspaceAccess } from '../../core/records';
import { PlainButton } from './PlainButton';

type DialogState = 'closed' | 'choose' | 'revoke' | GrantableAccess;

export interface WorkspaceAccessDialogProps {
  readonly workspace: Workspace;
  readonly choices: readonly GrantableAccess[];
  readonly name: string;
  readonly translate: Translate;
  readonly disabled: boolean;
  readonly change: (mode: WorkspaceAccess) => void;
}

// The change and revoke buttons of the workspace card and the confirmation they open.
export function WorkspaceAccessDialog({ workspace, choices, name, translate: t, disabled, change }: WorkspaceAccessDialogProps) {
  const [state, setState] = useState<DialogState>('closed');
  const explanation = useId();
  const current = workspace.access;
  const revoke = state === 'revoke';
  const chosen = state !== 'closed' && state !== 'choose' && state !== 'revoke' ? state : undefined;
  const target: WorkspaceAccess | undefined = revoke ? 'read-only' : chosen;
  const canChange = choices.some((choice) => choice !== current);
  const canConfirm = !disabled && target !== undefined && target !== current;

  function openChange() {
    setState((choices as readonly string[]).includes(current) ? (current as GrantableAccess) : 'choose');
  }

  function confirm() {
    if (!canConfirm || target === undefined) return;
    change(target);
    setState('closed');
  }

  const confirmLabel = revoke
    ? 'workspaceConfirmRevoke'
    : chosen === 'workspace-full'
      ? 'workspaceConfirmWrite'
      : chosen === 'workspace-read'
        ? 'workspaceConfirmRead'
        : 'workspaceConfirm';

  return (
    <>
      {(canChange || current !== 'read-only') && (
        <span className="workspace-buttons">
          {canChange && (
            <PlainButton look="secondary" small disabled={disabled} onClick={openChange}>
              {t('changeWorkspaceAccess')}
            </PlainButton>
          )}
          {current !== 'read-only' && (
            <PlainButton look="ghost" small disabled={disabled} onClick={() => setState('revoke')}>
              {t('workspaceRevoke')}
            </PlainButton>
          )}
        </span>
      )}
      <Dialog
        open={state !== 'closed'}
        onDismiss={() => setState('closed')}
        title={t(revoke ? 'workspaceRevokeTitle' : 'workspaceAccessTitle').replace('{agent}', name)}
        describedBy={explanation}
        footer={
          <>
            <PlainButton look="secondary" onClick={() => setState('closed')}>
              {t('cancel')}
            </PlainButton>
            <PlainButton look={revoke ? 'destructive' : 'primary'} disabled={!canConfirm} onClick={confirm}>
              {t(confirmLabel)}
            </PlainButton>
          </>
        }
      >
        <div className="workspace-dialog">
          <code className="workspace-path" dir="ltr">
            {workspace.path}
          </code>
          {!revoke && (
            <RadioList
              label={t('workspaceAccess')}
              value={chosen ?? null}
              onChange={(value) => {
                const choice = choices.find((entry) => entry === value);
                setState(choice ?? 'choose');
              }}
            >
              {choices.map((choice) => (
                <RadioListItem key={choice} value={choice} label={t(`workspace_${choice}`)} />
              ))}
            </RadioList>
          )}
          <div id={explanation} className="workspace-explanation">
            {revoke ? (
              <p>{t('workspaceRevokeHint')}</p>
            ) : (
              chosen !== undefined && (
                <p>{t(workspace.harness === 'codex' ? 'workspaceCodex' : `workspaceHint_${chosen}`)}</p>
              )
            )}
            <p className="workspace-secondary">{t('workspaceScope')}</p>
          </div>
        </div>
      </Dialog>
    </>
  );
}
