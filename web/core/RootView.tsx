import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ComponentType,
} from 'react';
import { AppShell } from '../kit/AppShell';
import { catalogueLoaded, initialLocale, loadCatalogue, makeTranslator, persistLocale, type Locale } from './i18n';
import { documentNumber } from './root/documentNumber';
import { useRefreshLoop } from './root/refreshLoop';
import type { DevicesScreenProps, LeaveGuard } from './screens';
import { SessionScreen } from './session/SessionScreen';
import { SignInScreen } from './session/SignInScreen';
import type { DesktopStore } from './store/DesktopStore';
import type { SignInStore } from './store/signInStore';
import '../styles/root.css';

// Until a session is found the page runs on the sign-in store alone; the workspace's store
// comes with the workspace's frame (toolbar, banner and pages).
export type RootViewProps =
  | { readonly desktop: SignInStore; readonly workspace?: undefined }
  | { readonly desktop: DesktopStore; readonly workspace: ComponentType<DevicesScreenProps> };

// The page's frame: the phases, the refresh loop and the document handshake with the
// shell; in the workspace, the workspace's frame with its toolbar, banner and pages.
export function RootView(props: RootViewProps) {
  const { desktop } = props;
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

  const screen = { view, t, locale, chooseLocale };
  if (view.phase === 'workspace' && props.workspace !== undefined) {
    return <props.workspace {...screen} desktop={props.desktop} leaveDevice={leaveDevice} />;
  }

  return (
    <AppShell variant="surface" contentPadding={false} className="root-view">
      {view.phase === 'guest' ? (
        <SignInScreen {...screen} desktop={desktop} />
      ) : (
        <SessionScreen {...screen} desktop={desktop} />
      )}
    </AppShell>
  );
}
