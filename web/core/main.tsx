import { lazy, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { ThemeProvider } from '../kit/ThemeProvider';
import '../kit/kit.css';
import '../styles/app.css';
import { addEnglishTexts, initialLocale, loadCatalogue } from './i18n';
import { flushDraftsOnLeave } from './root/keepDrafts';
import { PageFailed, RenderGuard } from './root/RenderGuard';
import { RootView, type RootViewProps } from './RootView';
import type { WorkspacePages } from './screens';
import { SessionStore } from './store/sessionStore';
import { tolviGraphite } from './theme';

// Each page loads the first time it is shown, except the dashboard: a workspace opens on it,
// so it loads together with the workspace and shows at once, without a loading placeholder.
const loadDashboard = () => import('../home/Dashboard').then((m) => m.Dashboard);

const laterPages: Omit<WorkspacePages, 'home'> = {
  inbox: lazy(() => import('../conversations/inbox/InboxPage').then((m) => ({ default: m.InboxPage }))),
  contacts: lazy(() => import('../home/ContactsPage').then((m) => ({ default: m.ContactsPage }))),
  devices: lazy(() => import('../home/DevicesPage').then((m) => ({ default: m.DevicesPage }))),
  topics: lazy(() => import('../conversations/topics/TopicsWorkspace').then((m) => ({ default: m.TopicsWorkspace }))),
  dms: lazy(() => import('../conversations/ConversationsPage').then((m) => ({ default: m.ConversationsPage }))),
};

interface Workspace {
  readonly module: typeof import('./root/workspace');
  readonly pages: WorkspacePages;
}
let workspace: Promise<Workspace> | undefined;

// A load that failed while preparing is tried again when the session is found.
function loadWorkspace(): Promise<Workspace> {
  workspace ??= Promise.all([import('./root/workspace'), loadDashboard()]).then(
    ([module, home]) => ({ module, pages: { ...laterPages, home } }),
    (error: unknown) => {
      workspace = undefined;
      throw error;
    },
  );
  return workspace;
}

// The chosen language's texts come before the first render, so nothing shows untranslated;
// English is bundled, so the page starts even if they cannot be loaded.
function start(): void {
  const element = document.getElementById('root');
  if (element === null) return;
  const root = createRoot(element);
  const show = (page: ReactNode) =>
    root.render(
      <ThemeProvider theme={tolviGraphite} mode="system">
        <RenderGuard>{page}</RenderGuard>
      </ThemeProvider>,
    );
  const render = (props: RootViewProps) => show(<RootView {...props} />);

  let opened = false;
  const signIn: SessionStore = new SessionStore({
    prepare: () => void loadWorkspace().catch(() => undefined),
    open: () => {
      loadWorkspace().then(
        ({ module, pages }) => {
          if (opened) return;
          opened = true;
          addEnglishTexts(module.WorkspaceCatalogue);
          const desktop = module.DesktopStore.following(signIn);
          flushDraftsOnLeave(desktop);
          render({ desktop, workspace: module.workspaceFrame(pages) });
        },
        (error: unknown) => {
          if (opened) return;
          console.error('the workspace could not be loaded', error);
          // The session screen has reported this document to the shell already, so the window
          // shows this; reloading the page is the way out.
          show(<PageFailed />);
        },
      );
    },
  });
  render({ desktop: signIn });
}

loadCatalogue(initialLocale()).then(start, start);
