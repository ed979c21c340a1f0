import { ExternalLink } from 'lucide-react';
import { useState } from 'react';
import type { Translate } from '../core/i18n';
import type { DesktopStore, HelpTarget } from '../core/store/DesktopStore';
import '../styles/controls.css';
import '../styles/home.css';

export interface HelpLinkButtonProps {
  readonly desktop: Pick<DesktopStore, 'openHelp'>;
  readonly t: Translate;
  readonly target: HelpTarget;
  // Names what the help is for, for the accessible name.
  readonly context?: string | undefined;
  readonly primary?: boolean;
}

type HelpState = 'none' | 'opening' | 'failed';

// Opens one of the service's help pages in the user's browser.
export function HelpLinkButton({ desktop, t, target, context, primary = false }: HelpLinkButtonProps) {
  const [state, setState] = useState<HelpState>('none');
  const text = t(target === 'contacts' ? 'openContactsWeb' : 'openSetupGuide');
  const label = context === undefined || context === '' ? text : `${text} · ${context}`;

  async function open() {
    setState('opening');
    let opened = false;
    try {
      opened = await desktop.openHelp(target);
    } catch {
      // A bridge that throws has not opened the browser either.
    }
    setState(opened ? 'none' : 'failed');
  }

  return (
    <span className="help-link">
      <button
        type="button"
        className={`topic-btn ${primary ? 'topic-btn-primary' : 'topic-btn-ghost'}`}
        aria-label={label}
        disabled={state === 'opening'}
        onClick={() => void open()}
      >
        <ExternalLink aria-hidden="true" focusable="false" />
        <span>{text}</span>
      </button>
      {state === 'failed' && (
        <span role="status" className="help-link-notice">
          {t('helpBrowserUnavailable')}
        </span>
      )}
    </span>
  );
}
