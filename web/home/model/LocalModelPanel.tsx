import { FlaskConical, RefreshCw } from 'lucide-react';
import { useLayoutEffect, useRef } from 'react';
import type { Translate } from '../../core/i18n';
import { StatusNotice } from '../../core/pieces';
import type { DesktopStore } from '../../core/store/DesktopStore';
import { isListModelsNotice } from '../../core/store/notices';
import { isOnline, type View } from '../../core/store/view';
import { PlainButton } from '../agent/PlainButton';
import { useModelReport } from './LocalModelCell';
import { LocalModelForm } from './LocalModelForm';
import { reportOutdated } from './modelForm';
import { ProviderLogo } from './ProviderLogo';
import { recogniseVendor } from './vendors';
import '../../styles/model.css';

export interface LocalModelPanelProps {
  readonly desktop: Pick<DesktopStore, 'localModel' | 'listModels' | 'get'>;
  readonly view: View;
  readonly t: Translate;
  // Told whenever the form starts or stops holding unsaved edits.
  readonly onEdited?: (edited: boolean) => void;
}

// The facts of the current configuration, the last request's notice, the form and the test
// and refresh buttons; shown inside the dashboard's model dialog.
export function LocalModelPanel({ desktop, view, t, onEdited }: LocalModelPanelProps) {
  useModelReport(desktop, view);
  const root = useRef<HTMLDivElement>(null);
  const lastFocused = useRef<HTMLElement | null>(null);
  const parked = useRef(false);
  // A pressed button is disabled while its request runs, which would drop the focus to the
  // page and leave Escape and Tab nowhere: the dialog holds it meanwhile and hands it back.
  useLayoutEffect(() => {
    const last = lastFocused.current;
    const holder = root.current?.closest<HTMLElement>('[role="dialog"]');
    if (last === null || holder === null || holder === undefined) return;
    const active = document.activeElement;
    const usable = last.isConnected && !last.matches(':disabled');
    if (!usable && (active === null || active === document.body || active === last)) {
      parked.current = true;
      holder.focus({ preventScroll: true });
    } else if (usable && parked.current && active === holder) {
      parked.current = false;
      last.focus({ preventScroll: true });
    }
  });
  const { report, pending, notice } = view.localModel;
  const busy = pending !== undefined;
  const effective = report?.provider ?? null;
  const shownProvider = effective ?? report?.manual ?? null;
  const model = effective?.model ?? null;
  const vendor = recogniseVendor(model, effective?.base_url);
  const panelNotice = notice !== undefined && !isListModelsNotice(notice) ? notice : undefined;

  return (
    <div
      ref={root}
      className="model-panel"
      onFocus={(event) => {
        lastFocused.current = event.target;
        parked.current = false;
      }}
    >
      <p className="model-intro">{t('localModelIntro')}</p>
      {report !== undefined ? (
        <dl className="model-facts">
          <dt>{t('localModelEffective')}</dt>
          <dd>
            <span className="model-effective">
              {vendor !== undefined && <ProviderLogo vendor={vendor} size={18} />}
              <span className="model-effective-name">{model !== null && model !== '' ? model : t('localModelNotSet')}</span>
            </span>
          </dd>
          <dt>{t('localModelSource')}</dt>
          <dd>{shownProvider !== null ? t(`localModelSource_${shownProvider.source}`) : t('localModelNotSet')}</dd>
          {shownProvider !== null && (
            <>
              <dt>{t('localModelProvider')}</dt>
              <dd>{t(`localModelFormat_${shownProvider.format}`)}</dd>
              <dt>{t('localModelBaseUrl')}</dt>
              <dd className="model-url" dir="ltr">
                {shownProvider.base_url}
              </dd>
            </>
          )}
          <dt>{t('localModelStatus')}</dt>
          <dd role="status">
            {pending === 'check_local_model'
              ? t('localModelChecking')
              : isOnline(view)
                ? t(`localModelStatus_${report.status}`)
                : t('localModelRefreshNeeded')}
          </dd>
        </dl>
      ) : (
        notice === undefined && <StatusNotice>{t('localModelLoading')}</StatusNotice>
      )}
      {panelNotice !== undefined && <StatusNotice>{t(panelNotice)}</StatusNotice>}
      {report !== undefined && <LocalModelForm desktop={desktop} view={view} report={report} t={t} onEdited={onEdited} />}
      {(report !== undefined || notice !== undefined) && (
        <div className="model-actions">
          {report !== undefined && (
            <PlainButton
              look="secondary"
              icon={<FlaskConical aria-hidden="true" focusable="false" />}
              disabled={busy || reportOutdated(notice)}
              loading={pending === 'check_local_model'}
              onClick={() => void desktop.localModel({ op: 'check_local_model' })}
            >
              {t('localModelTest')}
            </PlainButton>
          )}
          <PlainButton
            look="ghost"
            icon={<RefreshCw aria-hidden="true" focusable="false" />}
            disabled={busy}
            loading={pending === 'local_model'}
            onClick={() => void desktop.localModel({ op: 'local_model' })}
          >
            {t('localModelRefresh')}
          </PlainButton>
        </div>
      )}
      <p className="model-test-hint">{t('localModelTestHint')}</p>
    </div>
  );
}
