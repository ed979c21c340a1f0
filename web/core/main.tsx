import { createRoot } from 'react-dom/client';
import { ThemeProvider } from '../kit';
import '../kit/kit.css';
import '../styles/app.css';
import '../styles/topics.css';
import { RenderGuard } from './root/RenderGuard';
import { RootView } from './RootView';
import { DesktopStore } from './store/DesktopStore';
import { tolviGraphite } from './theme';

const element = document.getElementById('root');
if (element !== null) {
  createRoot(element).render(
    <ThemeProvider theme={tolviGraphite} mode="system">
      <RenderGuard>
        <RootView desktop={new DesktopStore()} />
      </RenderGuard>
    </ThemeProvider>,
  );
}
