import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { AppShell } from '../kit';
import { catalogueLoaded, initialLocale, loadCatalogue, makeTranslator, persistLocale, type Locale } from './i18n';
import { StatusNotice } from './pieces';
import { documentNumber } from './root/documentNumber';
import { useRefreshLoop } from './root/refreshLoop';
import { Toolbar } from './root/Toolbar';
import { WorkspacePage } from './root/WorkspacePage';
import type { LeaveGuard, ScreenProps } from './screens';
import { SessionScreen } from './session/SessionScreen';
import { SignInScreen } from './session/SignInScreen';
import type { DesktopStore } from './store/DesktopStore';
import type { Page } from './store/view';
import '../styles/root.css';

export interface RootViewProps {
  readonly desktop: DesktopStore;
}

// The page's frame: phases and pages, the toolbar, the refresh loop and the document
// handshake with the shell.
export function RootView({ desktop }: RootViewProps) {
  const view = useSyncExternalStore(desktop.subscribe, desktop.get);
  const [locale, setLocale] = useState<Locale>(() => initialLocale());
  const [textsReady, setTextsReady] = useState(() => catalogueLoaded(locale));
  const t = useMemo(() => makeTranslator(locale), [locale, textsReady]);

  // A language shows once its texts are here: never a page half in the previous language.
  const chooseLocale = useCallback((next: Locale) => {
    void loadCatalogue(next).then(
      () => {
        setTextsReady(true);
        setLocale(next);
      },
      () => undefined,
    );
  }, []);

  // The boot loads the stored language's texts first; this covers a page started without it.
  useEffect(() => {
    if (!catalogueLoaded(locale)) void loadCatalogue(locale).then(() => setTextsReady(true), () => undefined);
  }, [locale]);
  const leaveDevice = useRef<LeaveGuard | null>(null);

  useEffect(() => persistLocale(locale), [locale]);

  // Before paint and before the refresh loop's first session check: the shell reveals a
  // reloaded window once this document reports in. The store sends nothing for a stale
  // view or an unchanged document and revision.
  useLayoutEffect(() => {
    desktop.shellReady(view, documentNumber());
  }, [desktop, view]);

  useRefreshLoop(desktop);

  const changePage = useCallback(
    (page: Page, button: HTMLElement | null) => {
      const guard = leaveDevice.current;
      if (guard !== null && page !== desktop.get().page) {
        guard(() => desktop.navigate(page), button);
        return;
      }
      desktop.navigate(page);
    },
    [desktop],
  );

  const screen: ScreenProps = { desktop, view, t, locale, chooseLocale };
  const workspace = view.phase === 'workspace';

  let content;
  switch (view.phase) {
    case 'guest':
      content = <SignInScreen {...screen} />;
      break;
    case 'workspace':
      content = <WorkspacePage {...screen} leaveDevice={leaveDevice} />;
      break;
    default:
      content = <SessionScreen {...screen} />;
  }

  return (
    <AppShell
      variant="surface"
      contentPadding={false}
      className="root-view"
      header={
        workspace ? <Toolbar desktop={desktop} view={view} t={t} locale={locale} changePage={changePage} /> : undefined
      }
      banner={
        workspace && view.notice !== undefined ? (
          <div className="workspace-notice">
            <StatusNotice>{t(view.notice)}</StatusNotice>
          </div>
        ) : undefined
      }
    >
      {content}
    </AppShell>
  );
}
