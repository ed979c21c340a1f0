// The signed-in workspace: its store, the toolbar, the notice banner and the pages. The
// composition root loads it when sign-in starts or a session is found.

import { useCallback, type ComponentType } from 'react';
import { AppShell } from '../../kit';
import { StatusNotice } from '../pieces';
import type { DevicesScreenProps, WorkspacePages } from '../screens';
import type { Page } from '../store/view';
import { Toolbar } from './Toolbar';
import { WorkspacePage } from './WorkspacePage';
// The controls every page shares; loaded before any page, so their rules come before the pages' own.
import '../../styles/controls.css';

export { DesktopStore } from '../store/DesktopStore';
export { WorkspaceCatalogue } from '../i18n/catalogue.workspace';

export type WorkspaceFrameProps = DevicesScreenProps;

export function workspaceFrame(pages: WorkspacePages): ComponentType<WorkspaceFrameProps> {
  return function WorkspaceFrame({ leaveDevice, ...screen }: WorkspaceFrameProps) {
    const { desktop, view, t, locale } = screen;
    const changePage = useCallback(
      (page: Page, button: HTMLElement | null) => {
        const guard = leaveDevice.current;
        if (guard !== null && page !== desktop.get().page) {
          guard(() => desktop.navigate(page), button);
          return;
        }
        desktop.navigate(page);
      },
      [desktop, leaveDevice],
    );
    return (
      <AppShell
        variant="surface"
        contentPadding={false}
        className="root-view"
        header={<Toolbar desktop={desktop} view={view} t={t} locale={locale} changePage={changePage} />}
        banner={
          view.notice !== undefined ? (
            <div className="workspace-notice">
              <StatusNotice>{t(view.notice)}</StatusNotice>
            </div>
          ) : undefined
        }
      >
        <WorkspacePage {...screen} leaveDevice={leaveDevice} pages={pages} />
      </AppShell>
    );
  };
}
