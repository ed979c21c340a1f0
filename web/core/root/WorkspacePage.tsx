import { lazy, Suspense } from 'react';
import type { LeaveSlot, ScreenProps } from '../screens';

// Each page is its own chunk, loaded the first time it is shown.
const Dashboard = lazy(() => import('../../home/Dashboard').then((m) => ({ default: m.Dashboard })));
const InboxPage = lazy(() => import('../../conversations/inbox/InboxPage').then((m) => ({ default: m.InboxPage })));
const ContactsPage = lazy(() => import('../../home/ContactsPage').then((m) => ({ default: m.ContactsPage })));
const DevicesPage = lazy(() => import('../../home/DevicesPage').then((m) => ({ default: m.DevicesPage })));
const TopicsWorkspace = lazy(() =>
  import('../../conversations/topics/TopicsWorkspace').then((m) => ({ default: m.TopicsWorkspace })),
);
const ConversationsPage = lazy(() =>
  import('../../conversations/ConversationsPage').then((m) => ({ default: m.ConversationsPage })),
);

export interface WorkspacePageProps extends ScreenProps {
  readonly leaveDevice: LeaveSlot;
}

function Page({ leaveDevice, ...screen }: WorkspacePageProps) {
  switch (screen.view.page) {
    case 'home':
      return <Dashboard {...screen} />;
    case 'inbox':
      return <InboxPage desktop={screen.desktop} inbox={screen.view.inbox} t={screen.t} locale={screen.locale} />;
    case 'contacts':
      return <ContactsPage {...screen} />;
    case 'devices':
      return <DevicesPage {...screen} leaveDevice={leaveDevice} />;
    case 'topics':
      return <TopicsWorkspace {...screen} />;
    default:
      return <ConversationsPage {...screen} kind="dm" />;
  }
}

export function WorkspacePage(props: WorkspacePageProps) {
  return (
    <Suspense fallback={<div className="page-loading" aria-busy="true" />}>
      <Page {...props} />
    </Suspense>
  );
}
