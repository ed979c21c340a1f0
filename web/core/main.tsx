import { createRoot } from 'react-dom/client';
import { RootView } from './RootView';

const element = document.getElementById('root');
if (element !== null) {
  createRoot(element).render(<RootView />);
}
