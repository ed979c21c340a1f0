import type { ComponentType, ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { withInstalledFamilies } from '../kit/fontStack';
import { ThemeProvider } from '../kit/ThemeProvider';
import '../kit/kit.css';
import '../styles/app.css';
import { addEnglishTexts, initialLocale, loadCatalogue } from './i18n';
import { flushDraftsOnLeave } from './root/keepDrafts';
import { pageLoader, whenIdleInTurn } from './root/pageLoader';
import { PageFailed, RenderGuard } from './root/RenderGuard';
import { RootView, type RootViewProps } from './RootView';
import type { WorkspacePages } from './screens';
import type { DesktopStore } from './store/DesktopStore';
import { SessionStore } from './store/sessionStore';
import { tolviGraphite } from './theme';

// The dashboard loads together with the workspace, which opens on it, and shows at once,
// without a loading placeholder; every other page loads once the workspace is idle, or when
// it is first shown if that comes sooner.
const loadDashboard = () => import('../home/Dashboard').then((m) => m.Dashboard);

type Props<K extends keyof WorkspacePages> = WorkspacePages[K] extends ComponentType<infer P> ? P : never;

const later = {
  inbox: pageLoader<Props<'inbox'>>(() => import('../conversations/inbox/InboxPage').then((m) => m.InboxPage)),
  contacts: pageLoader<Props<'contacts'>>(() => import('../home/ContactsPage').then((m) => m.ContactsPage)),
  devices: pageLoader<Props<'devices'>>(() => import('../home/DevicesPage').then((m) => m.DevicesPage)),
  topics: pageLoader<Props<'topics'>>(() => import('../conversations/topics/TopicsWorkspace').then((m) => m.TopicsWorkspace)),
  dms: pageLoader<Props<'dms'>>(() => import('../conversations/ConversationsPage').then((m) => m.ConversationsPage)),
};

const laterPages: Omit<WorkspacePages, 'home'> = {
  inbox: later.inbox.Page,
  contacts: later.contacts.Page,
  devices: later.devices.Page,
  topics: later.topics.Page,
  dms: later.dms.Page,
};

// Once the workspace has drawn its first rows, the other pages' chunks load while the window
// is idle, the lists first, so that the first visit to a page costs what a later one does.
function preloadPagesAfterFirstRows(desktop: DesktopStore): void {
  const shown = () => {
    const { loaded } = desktop.get();
    return loaded.topics === true || loaded.dms === true;
  };
  const start = () => whenIdleInTurn([later.topics, later.dms, later.contacts, later.devices, later.inbox].map((page) => page.preload));
  if (shown()) {
    start();
    return;
  }
  const stop = desktop.subscribe(() => {
    if (!shown()) return;
    stop();
    start();
  });
}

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
  // Before anything is laid out: every text style then looks up only the families there are.
  const theme = withInstalledFamilies(tolviGraphite, ['--tolvi-font-sans', '--tolvi-font-mono'], document.documentElement);
  const root = createRoot(element);
  const show = (page: ReactNode) =>
    root.render(
      <ThemeProvider theme={theme} mode="system">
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
          const desktop = module.DesktopStore.following(signIn, signIn.takeFound());
          flushDraftsOnLeave(desktop);
          // Mounted at once with its effects, so the store is watched before the first refresh,
          // started by the mount, takes in the answers already here: they show in the first
          // frame the workspace draws rather than one frame later.
          flushSync(() => render({ desktop, workspace: module.workspaceFrame(pages) }));
          preloadPagesAfterFirstRows(desktop);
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
