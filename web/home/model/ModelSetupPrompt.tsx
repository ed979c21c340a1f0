import { TriangleAlert } from 'lucide-react';
import type { MouseEvent } from 'react';
import type { Translate } from '../../core/i18n';
import type { View } from '../../core/store/view';
import { needsModelSetup } from './modelForm';
import '../../styles/controls.css';
import '../../styles/model.css';

export interface ModelSetupPromptProps {
  readonly view: View;
  readonly t: Translate;
  readonly onOpen: () => void;
}

export function ModelSetupPrompt({ view, t, onOpen }: ModelSetupPromptProps) {
  if (!needsModelSetup(view.localModel.report)) return null;
  function press(event: MouseEvent<HTMLButtonElement>) {
    event.currentTarget.focus({ preventScroll: true });
    onOpen();
  }
  return (
    <section className="model-setup" role="status">
      <TriangleAlert className="model-setup-icon" aria-hidden="true" focusable="false" />
      <div className="model-setup-text">
        <strong>{t('modelSetupTitle')}</strong>
        <span>{t('modelSetupBody')}</span>
      </div>
      <button type="button" className="topic-btn topic-btn-primary model-setup-action" onClick={press}>
        {t('modelSetupAction')}
      </button>
    </section>
  );
}
