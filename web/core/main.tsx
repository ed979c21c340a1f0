import { createRoot } from 'react-dom/client';
import { ThemeProvider } from '../kit';
import '../kit/kit.css';
import '../styles/app.css';
import '../styles/topics.css';
import { initialLocale, loadCatalogue } from './i18n';
import { RenderGuard } from './root/RenderGuard';
import { RootView } from './RootView';
import { DesktopStore } from './store/DesktopStore';
import { tolviGraphite } from './theme';

// The chosen language's texts come before the first render, so nothing shows untranslated;
// English is bundled, so the page starts even if they cannot be loaded.
function start(): void {
  const element = document.getElementById('root');
  if (element === null) return;
  createRoot(element).render(
    <ThemeProvider theme={tolviGraphite} mode="system">
      <RenderGuard>
        <RootView desktop={new DesktopStore()} />
      </RenderGuard>
    </ThemeProvider>,
  );
}

loadCatalogue(initialLocale()).then(start, start);
