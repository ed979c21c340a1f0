import { Suspense } from 'react';
import type { LeaveSlot, ScreenProps, WorkspacePages } from '../screens';

export interface WorkspacePageProps extends ScreenProps {
  readonly leaveDevice: LeaveSlot;
  readonly pages: WorkspacePages;
}

function Page({ leaveDevice, pages, ...screen }: WorkspacePageProps) {
  switch (screen.view.page) {
    case 'home':
      return <pages.home {...screen} />;
    case 'inbox':
      return <pages.inbox desktop={screen.desktop} inbox={screen.view.inbox} t={screen.t} locale={screen.locale} />;
    case 'contacts':
      return <pages.contacts {...screen} />;
    case 'devices':
      return <pages.devices {...screen} leaveDevice={leaveDevice} />;
    case 'topics':
      return <pages.topics {...screen} />;
    default:
      return <pages.dms {...screen} kind="dm" />;
  }
}

// Each page is its own chunk, loaded the first time it is shown.
export function WorkspacePage(props: WorkspacePageProps) {
  return (
    <Suspense fallback={<div className="page-loading" aria-busy="true" />}>
      <Page {...props} />
    </Suspense>
  );
}
