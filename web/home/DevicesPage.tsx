import { ChevronRight, Eye, EyeOff, Monitor, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { authorizationState, currentPresence, Identity, presenceInView, StatusNotice } from '../core/pieces';
import type { AgentRecord, Presence } from '../core/records';
import type { DevicesScreenProps } from '../core/screens';
import type { View } from '../core/store/view';
import { AgentInspector } from './agent/AgentInspector';
import { HelpLinkButton } from './HelpLinkButton';
import { shownName } from './dashboardModel';
import { isHiddenRecord } from './isHiddenRecord';
import '../styles/controls.css';
import '../styles/home.css';

export interface DeviceGroup {
  readonly key: string;
  readonly name: string;
  readonly status?: Presence | undefined;
  readonly records: readonly AgentRecord[];
}

// Records grouped by the device they run on, in the order each device first appears.
export function deviceGroups(
  view: Pick<View, 'devices' | 'hidden' | 'settings' | 'synced' | 'inbox'>,
  showHidden: boolean,
): DeviceGroup[] {
  const groups = new Map<string, { name: string; status?: Presence | undefined; records: AgentRecord[] }>();
  for (const record of view.devices) {
    if (!showHidden && isHiddenRecord(record, view)) continue;
    const key = record.device?.id ?? record.device?.name ?? '';
    const group = groups.get(key);
    if (group === undefined) {
      const reported = record.device?.presence;
      const status = reported === undefined ? undefined : currentPresence(view, reported);
      groups.set(key, { name: record.device?.name ?? '', status, records: [record] });
    } else {
      group.records.push(record);
    }
  }
  return [...groups].map(([key, group]) => ({ key, ...group }));
}

export function DevicesPage({ desktop, view, t, locale, leaveDevice }: DevicesScreenProps) {
  const [showHidden, setShowHidden] = useState(false);
  const [notice, setNotice] = useState('');
  const heading = useRef<HTMLHeadingElement>(null);
  const lastSelected = useRef<string | undefined>(undefined);

  const selectedId = view.selected.device;
  const selected = selectedId === undefined ? undefined : view.devices.find((record) => record.id === selectedId);
  const shownId = selected?.id;

  useEffect(() => {
    const previous = lastSelected.current;
    lastSelected.current = shownId;
    if (shownId !== undefined) {
      if (shownId !== previous) heading.current?.focus();
      return;
    }
    if (previous === undefined) return;
    const row = document.getElementById(`device-${previous}`);
    (row ?? heading.current)?.focus();
  }, [shownId]);

  if (selected !== undefined) {
    // The inspector is a whole page of its own, with its own bars and scrolling.
    return (
      <AgentInspector
        key={selected.id}
        agent={selected}
        desktop={desktop}
        view={view}
        t={t}
        locale={locale}
        heading={heading}
        report={setNotice}
        leaveDevice={leaveDevice}
      />
    );
  }

  const groups = deviceGroups(view, showHidden);
  const anyHidden = view.devices.some((record) => isHiddenRecord(record, view));
  const loaded = view.loaded.devices === true;
  const [emptyTitle, emptyCopy] = !loaded
    ? [view.workspaceLoadFailed ? 'refreshFailed' : 'checkingList', 'listRecovery']
    : anyHidden
      ? ['noVisibleAgents', 'hiddenAgentsHint']
      : ['noAgents', 'connectAgentHint'];

  return (
    <div className="home-page devices-page">
      <div className="home-column directory-column">
        <header className="home-header">
          <div className="home-heading">
            <h1 className="home-title" ref={heading} tabIndex={-1}>
              {t('devices')}
            </h1>
            {groups.length > 0 && <p className="home-subtitle">{t('devicesIntro')}</p>}
          </div>
          {(anyHidden || showHidden) && (
            <div className="home-toolbar">
              <button
                type="button"
                className="topic-btn topic-btn-secondary"
                aria-pressed={showHidden}
                onClick={() => setShowHidden(!showHidden)}
              >
                {showHidden ? <EyeOff aria-hidden="true" /> : <Eye aria-hidden="true" />}
                <span>{t(showHidden ? 'hideHidden' : 'showHidden')}</span>
              </button>
            </div>
          )}
        </header>

        <StatusNotice>{notice === '' ? '' : t(notice)}</StatusNotice>
        {view.listsCut.devices === true && <StatusNotice>{t('listCut')}</StatusNotice>}

        {groups.length > 0 ? (
          groups.map((group, index) => {
            const headId = `device-group-${index}`;
            return (
              <section key={group.key} className="home-card device-card">
                <div className="device-head" data-presence={group.status}>
                  <Monitor className="device-icon" aria-hidden="true" />
                  <h2 id={headId} className="device-name">
                    {group.name || t('noDevice')}
                  </h2>
                  {group.status !== undefined && (
                    <span className="presence-pill" data-presence={group.status}>
                      {t(group.status)}
                    </span>
                  )}
                </div>
                <ul className="device-list" aria-labelledby={headId}>
                  {group.records.map((record) => {
                    const name = shownName(record, view);
                    const state = view.unconfirmedRemovals.has(record.id)
                      ? t('removalUnconfirmedStatus')
                      : t(authorizationState(record));
                    const reported = t('reportedPresence').replace('{status}', () => t(record.presence));
                    // The same presence as direct messages and the dashboard show for this agent.
                    const presence = presenceInView(view, record);
                    return (
                      <li key={record.id}>
                        <button
                          type="button"
                          id={`device-${record.id}`}
                          className="device-row"
                          onClick={() => {
                            setNotice('');
                            desktop.selectDevice(record.id);
                          }}
                        >
                          <Identity
                            name={view.account?.name ?? name}
                            src={view.account?.avatar}
                            presence={presence}
                            t={t}
                          />
                          <span className="device-row-text">
                            <span className="device-row-name">{name}</span>
                            <span className="device-row-sub">{`${state} · ${reported}`}</span>
                          </span>
                          {isHiddenRecord(record, view) && <span className="home-pill">{t('hidden')}</span>}
                          <span className="presence-pill" data-presence={presence}>
                            {t(presence)}
                          </span>
                          <ChevronRight className="home-chevron" aria-hidden="true" />
                        </button>
                      </li>
                    );
                  })}
                </ul>
              </section>
            );
          })
        ) : (
          <div className="home-card home-empty" role="status">
            <h2 className="home-empty-title">{t(emptyTitle)}</h2>
            <p className="topic-muted home-empty-copy">{t(emptyCopy)}</p>
            {!anyHidden && (
              <div className="home-empty-actions">
                {loaded && <HelpLinkButton desktop={desktop} t={t} target="agent_cli_setup" primary />}
                <button
                  type="button"
                  className="topic-btn topic-btn-secondary"
                  disabled={view.syncing}
                  onClick={() => void desktop.refresh(true)}
                >
                  <RefreshCw aria-hidden="true" />
                  <span>{t('sync')}</span>
                </button>
              </div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
