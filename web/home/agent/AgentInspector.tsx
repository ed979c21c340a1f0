import { ArrowLeft, EyeOff, RefreshCw, Trash2 } from 'lucide-react';
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { Dialog } from '../../kit';
import type { Locale, Translate } from '../../core/i18n';
import { authorizationState, currentPresence, Identity, presenceInView, StatusNotice } from '../../core/pieces';
import type { AgentRecord } from '../../core/records';
import type { LeaveGuard, LeaveSlot } from '../../core/screens';
import type { DesktopStore } from '../../core/store/DesktopStore';
import type { View } from '../../core/store/view';
import { HelpLinkButton } from '../HelpLinkButton';
import { isHiddenRecord } from '../isHiddenRecord';
import { AgentSettingsForm } from './AgentSettingsForm';
import { PlainButton } from './PlainButton';
import type { FormActivity } from './settingsDraft';
import { WorkspaceAccessCard } from './WorkspaceAccessCard';
import '../../styles/controls.css';
import '../../styles/agent.css';

export interface AgentInspectorProps {
  readonly agent: AgentRecord;
  readonly desktop: Pick<
    DesktopStore,
    'deviceAction' | 'checkDeviceRemoval' | 'selectDevice' | 'refresh' | 'openHelp' | 'changeWorkspaceAccess' | 'get'
  >;
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
  // The devices page's title reference; the inspector puts it on its own title.
  readonly heading: RefObject<HTMLHeadingElement | null>;
  // The devices page shows this text as its notice once the inspector has closed.
  readonly report: (key: string) => void;
  readonly leaveDevice: LeaveSlot;
}

type PendingAction = 'hide_agent' | 'remove_agent' | 'workspace_access';
type RemovalCheck = null | 'checking' | 'unconfirmed' | AgentRecord;

export function AgentInspector({ agent, desktop, view, t, locale, heading, report, leaveDevice }: AgentInspectorProps) {
  const [removalOpen, setRemovalOpen] = useState(false);
  const [pendingLeave, setPendingLeave] = useState<(() => void) | null>(null);
  const [hideNotice, setHideNotice] = useState('');
  const [check, setCheck] = useState<RemovalCheck>(null);
  const [activity, setActivity] = useState<FormActivity>('idle');
  const [pendingAction, setPendingAction] = useState<PendingAction | null>(null);
  const flight = useRef(false);
  const mounted = useRef(true);
  const backButton = useRef<HTMLButtonElement>(null);
  const manageButton = useRef<HTMLButtonElement>(null);
  const firstDialogButton = useRef<HTMLButtonElement>(null);
  const removalDialog = useRef<HTMLDivElement>(null);
  const removalText = useId();
  const discardText = useId();

  const saved = view.settings?.items[agent.id];
  const state = authorizationState(agent);
  const hidden = isHiddenRecord(agent, view);
  const displayName = saved?.name ?? agent.name;
  const removeLabel = agent.revoked ? 'removeRevokedAgent' : 'removeAgent';
  const unconfirmed = view.unconfirmedRemovals.has(agent.id);
  const checked = check !== null && typeof check === 'object' ? check : undefined;
  const checkedState = checked === undefined ? undefined : authorizationState(checked);
  const saving = activity === 'saving';
  const blocked = saving || pendingAction !== null;
  const checking = check === 'checking';
  const removing = pendingAction === 'remove_agent';

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The guard reads this render's state; it is stored anew after every render.
  const guard: LeaveGuard = (proceed, button) => {
    if (activity === 'saving' || pendingAction !== null) return;
    if (activity === 'dirty') {
      button?.focus({ preventScroll: true });
      setPendingLeave(() => proceed);
      return;
    }
    proceed();
  };
  useEffect(() => {
    leaveDevice.current = guard;
  });
  useEffect(
    () => () => {
      leaveDevice.current = null;
    },
    [leaveDevice],
  );

  async function act(op: 'hide_agent' | 'remove_agent') {
    if (flight.current) return;
    flight.current = true;
    setPendingAction(op);
    if (op === 'hide_agent') setHideNotice('');
    try {
      const result = await desktop.deviceAction({ op, id: agent.id });
      if (result === '') {
        if (mounted.current) setRemovalOpen(false);
        report(op === 'hide_agent' ? 'hideConfirmed' : agent.revoked ? 'removeConfirmed' : 'revokeConfirmed');
        if (op === 'hide_agent') desktop.selectDevice();
      } else if (op === 'hide_agent' && mounted.current) {
        setHideNotice(result);
      }
    } finally {
      flight.current = false;
      if (mounted.current) setPendingAction(null);
    }
  }

  async function checkRemoval() {
    if (!unconfirmed) return;
    setCheck('checking');
    // A check that fails outright counts as unconfirmed.
    let result: Awaited<ReturnType<typeof desktop.checkDeviceRemoval>> = 'unconfirmed';
    try {
      result = await desktop.checkDeviceRemoval(agent.id);
    } catch {
      result = 'unconfirmed';
    } finally {
      if (mounted.current) setCheck(result === 'missing' ? null : result);
    }
    if (result === 'missing') {
      if (mounted.current) setRemovalOpen(false);
      report('removalNoLongerListed');
    }
  }

  function openRemoval() {
    manageButton.current?.focus({ preventScroll: true });
    setCheck(null);
    setRemovalOpen(true);
  }

  // The dialog's first button takes the focus whenever what the dialog offers changes.
  useEffect(() => {
    if (!removalOpen) return;
    const root = removalDialog.current?.closest('[role="dialog"], [role="alertdialog"]');
    if (root instanceof HTMLElement && root.contains(document.activeElement) && document.activeElement !== root) return;
    const button = firstDialogButton.current;
    if (button !== null && !button.disabled) button.focus({ preventScroll: true });
  }, [removalOpen, check, unconfirmed, removing]);

  const wasOpen = useRef(false);
  useLayoutEffect(() => {
    if (wasOpen.current && !removalOpen) {
      const button = manageButton.current;
      if (button !== null && !button.disabled) button.focus({ preventScroll: true });
      else heading.current?.focus({ preventScroll: true });
    }
    wasOpen.current = removalOpen;
  }, [removalOpen, heading]);

  const authorizationTone = unconfirmed
    ? 'warning'
    : state === 'active'
      ? 'success'
      : state === 'revoked'
        ? 'attention'
        : 'warning';

  const deviceName = agent.device !== undefined && agent.device.name !== '' ? agent.device.name : undefined;
  const facts = (
    <dl className="agent-facts">
      <div>
        <dt>{t('device')}</dt>
        <dd>
          {deviceName ?? t('noDevice')}
          {agent.device !== undefined && ` · ${t(currentPresence(view, agent.device.presence))}`}
        </dd>
      </div>
      <div>
        <dt>{t('agentStatus')}</dt>
        <dd>{t(currentPresence(view, agent.presence))}</dd>
      </div>
      <div>
        <dt>{t('authorization')}</dt>
        <dd>
          <span className="agent-pill" data-tone={authorizationTone}>
            {unconfirmed ? t('removalUnconfirmedStatus') : t(state)}
          </span>
        </dd>
      </div>
    </dl>
  );

  const showForm = state === 'active' && saved !== undefined;
  let settingsCard: ReactNode = null;
  if (!showForm) {
    if (state === 'revoked' || state === 'expired') {
      const hint =
        state === 'expired' ? 'agentExpiredHint' : agent.device === undefined ? 'revokedNoDeviceHint' : 'revokedSettingsHint';
      settingsCard = (
        <section className="agent-card" aria-labelledby={`${removalText}-reconnect`}>
          <h2 id={`${removalText}-reconnect`} className="agent-card-title">
            {t('reconnectAgent')}
          </h2>
          <p className="agent-hint">{t(hint).replace('{device}', deviceName ?? t('agentOwnDevice'))}</p>
          <div className="agent-card-actions">
            <HelpLinkButton desktop={desktop} t={t} target="agent_cli_setup" primary />
            <PlainButton
              look="secondary"
              icon={<RefreshCw aria-hidden="true" focusable="false" />}
              disabled={view.syncing}
              onClick={() => void desktop.refresh(true)}
            >
              {t('refreshDeviceStatus')}
            </PlainButton>
          </div>
        </section>
      );
    } else {
      settingsCard = (
        <section className="agent-card">
          <p className="agent-hint">{t('noSettings')}</p>
        </section>
      );
    }
  }

  const hiddenCard = agent.revoked && (
    <section className="agent-card" aria-labelledby={`${removalText}-hidden`}>
      <h2 id={`${removalText}-hidden`} className="agent-card-title">
        {t(hidden ? 'recordHidden' : 'recordVisible')}
      </h2>
      <p className="agent-hint">{t(hidden ? 'recordHiddenHint' : 'recordVisibilityHint')}</p>
      <StatusNotice>{hideNotice === '' ? '' : t(hideNotice)}</StatusNotice>
      {!hidden && (
        <div className="agent-card-actions">
          <PlainButton
            look="secondary"
            icon={<EyeOff aria-hidden="true" focusable="false" />}
            aria-label={t('hideAgent')}
            disabled={pendingAction === 'hide_agent'}
            onClick={() => void act('hide_agent')}
          >
            {t('hideAgent')}
          </PlainButton>
        </div>
      )}
    </section>
  );

  const manageHint = unconfirmed
    ? agent.revoked
      ? 'removeNotConfirmed'
      : 'revokeNotConfirmed'
    : agent.revoked
      ? 'removeRevokedWarning'
      : 'removeWarning';
  const manageCard = !hidden && (
    <section className="agent-card agent-danger-card" aria-labelledby={`${removalText}-manage`}>
      <h2 id={`${removalText}-manage`} className="agent-card-title">
        {t('manageAccess')}
      </h2>
      <p className="agent-hint">{t(manageHint)}</p>
      <div className="agent-card-actions">
        {unconfirmed ? (
          <PlainButton
            ref={manageButton}
            look="secondary"
            icon={<RefreshCw aria-hidden="true" focusable="false" />}
            disabled={blocked}
            onClick={openRemoval}
          >
            {t('checkRemoval')}
          </PlainButton>
        ) : (
          <PlainButton
            ref={manageButton}
            look="danger"
            icon={<Trash2 aria-hidden="true" focusable="false" />}
            disabled={blocked}
            onClick={openRemoval}
          >
            {t(removeLabel)}
          </PlainButton>
        )}
      </div>
    </section>
  );

  const afterCheck = unconfirmed || checked !== undefined;
  const removalTitle = (
    afterCheck ? t('checkRemovalTitle') : t(agent.revoked ? 'removeAgentTitle' : 'revokeAgentTitle')
  ).replace('{agent}', displayName);
  const removalBody = unconfirmed ? (
    <p id={removalText} role="alert" className="agent-dialog-text">
      {t(agent.revoked ? 'removeNotConfirmed' : 'revokeNotConfirmed')}
    </p>
  ) : (
    <p id={removalText} className="agent-dialog-text">
      {checked !== undefined ? t('removalStillListed') : t(agent.revoked ? 'removeRevokedWarning' : 'removeWarning')}
    </p>
  );
  const dismissable = !flight.current && !checking && pendingAction !== 'remove_agent';

  const removalDialogNode = (
    <Dialog
      open={removalOpen}
      restoreFocus={false}
      initialFocus={firstDialogButton}
      title={removalTitle}
      describedBy={removalText}
      onDismiss={() => {
        if (dismissable) setRemovalOpen(false);
      }}
      footer={
        <>
          <PlainButton
            ref={firstDialogButton}
            look="secondary"
            disabled={removing || checking}
            onClick={() => setRemovalOpen(false)}
          >
            {t(afterCheck ? 'close' : 'cancel')}
          </PlainButton>
          {unconfirmed ? (
            <PlainButton
              look="primary"
              icon={<RefreshCw aria-hidden="true" focusable="false" />}
              loading={checking}
              onClick={() => void checkRemoval()}
            >
              {t(checking ? 'checkingRemoval' : 'refreshDeviceStatus')}
            </PlainButton>
          ) : (
            checked === undefined && (
              <PlainButton look="destructive" loading={removing} onClick={() => void act('remove_agent')}>
                {t(agent.revoked ? 'removeLocalRecord' : 'revokeAndRemove')}
              </PlainButton>
            )
          )}
        </>
      }
    >
      <div ref={removalDialog} className="agent-dialog-body">
        {removalBody}
        {activity === 'dirty' && <p className="agent-dialog-text agent-hint">{t('settingsUnsaved')}</p>}
        {removing && <StatusNotice>{t('deviceActionPending')}</StatusNotice>}
        {afterCheck && (
          <p role="status" className="agent-hint">
            {checkedState !== undefined
              ? t('removalCheckedAccess').replace('{status}', t(checkedState))
              : check === 'unconfirmed'
                ? t('removalCheckFailed')
                : t('removalWillNotRetry')}
          </p>
        )}
      </div>
    </Dialog>
  );

  const discardDialog = (
    <Dialog
      open={pendingLeave !== null}
      purpose="alert"
      title={t('discardSettingsTitle')}
      describedBy={discardText}
      onDismiss={() => setPendingLeave(null)}
      footer={
        <>
          <PlainButton look="secondary" onClick={() => setPendingLeave(null)}>
            {t('cancel')}
          </PlainButton>
          <PlainButton
            look="destructive"
            onClick={() => {
              const proceed = pendingLeave;
              setPendingLeave(null);
              proceed?.();
            }}
          >
            {t('discardSettings')}
          </PlainButton>
        </>
      }
    >
      <p id={discardText} className="agent-dialog-text">
        {t('discardSettingsBody')}
      </p>
    </Dialog>
  );

  const shell = (settings: ReactNode, footer: ReactNode) => (
    <div className="agent-inspector">
      <header className="agent-header">
        <div className="agent-column agent-header-row">
          <Identity
            name={view.account?.name ?? displayName}
            src={view.account?.avatar}
            presence={presenceInView(view, agent)}
            t={t}
          />
          <h1 ref={heading} tabIndex={-1} className="agent-title">
            {displayName}
          </h1>
          <PlainButton
            ref={backButton}
            look="ghost"
            className="agent-back"
            icon={<ArrowLeft aria-hidden="true" focusable="false" />}
            disabled={blocked}
            onClick={() => guard(() => desktop.selectDevice(), backButton.current)}
          >
            {t('back')}
          </PlainButton>
        </div>
      </header>
      <div className="agent-body">
        <div className="agent-column agent-stack">
          {facts}
          {agent.description !== '' && (state !== 'active' || saved === undefined) && (
            <p className="agent-description">{agent.description}</p>
          )}
          <WorkspaceAccessCard
            desktop={desktop}
            view={view}
            agent={agent}
            name={displayName}
            translate={t}
            editing={activity === 'dirty'}
            blocked={saving || pendingAction !== null}
            pending={pendingAction === 'workspace_access'}
            onPending={(on) => setPendingAction(on ? 'workspace_access' : null)}
          />
          {settings}
          {hiddenCard}
          {manageCard}
        </div>
      </div>
      {footer !== null && (
        <footer className="agent-footer">
          <div className="agent-column">{footer}</div>
        </footer>
      )}
      {removalDialogNode}
      {discardDialog}
    </div>
  );

  if (showForm) {
    return (
      <AgentSettingsForm
        current={saved}
        id={agent.id}
        t={t}
        locale={locale}
        desktop={desktop}
        locked={pendingAction !== null}
        reportActivity={setActivity}
        layout={shell}
      />
    );
  }
  return shell(settingsCard, null);
}
