import { Cpu, TriangleAlert } from 'lucide-react';
import { useEffect, type MouseEvent } from 'react';
import type { Translate } from '../../core/i18n';
import type { DesktopStore } from '../../core/store/DesktopStore';
import { isOnline, type View } from '../../core/store/view';
import { needsModelSetup, reportOutdated } from './modelForm';
import { ProviderLogo } from './ProviderLogo';
import { recogniseVendor } from './vendors';
import '../../styles/model.css';

export interface LocalModelCellProps {
  readonly desktop: Pick<DesktopStore, 'localModel'>;
  readonly view: View;
  readonly t: Translate;
  readonly onOpen: () => void;
}

// Asks for the report whenever there is none, at mount and after a failure dropped it.
export function useModelReport(desktop: Pick<DesktopStore, 'localModel'>, view: View): void {
  const missing = view.localModel.report === undefined;
  useEffect(() => {
    if (missing) void desktop.localModel({ op: 'local_model' });
  }, [missing, desktop]);
}

export function LocalModelCell({ desktop, view, t, onOpen }: LocalModelCellProps) {
  useModelReport(desktop, view);
  const { report, notice } = view.localModel;
  const provider = report?.provider ?? null;
  const model = provider?.model ?? null;
  const vendor = recogniseVendor(model, provider?.base_url);
  const setup = needsModelSetup(report);
  // Offline, the last report cannot be confirmed: it reads as needing a refresh.
  const outdated = report !== undefined && (reportOutdated(notice) || !isOnline(view));
  const tone =
    report === undefined
      ? 'neutral'
      : outdated || setup
        ? 'attention'
        : report.status === 'connected'
          ? 'success'
          : report.status === 'unverified'
            ? 'neutral'
            : 'attention';
  const sub =
    report === undefined
      ? t(notice ?? 'localModelLoading')
      : outdated
        ? t('localModelRefreshNeeded')
        : t(`localModelStatus_${report.status}`);

  function press(event: MouseEvent<HTMLButtonElement>) {
    event.currentTarget.focus({ preventScroll: true });
    onOpen();
  }

  return (
    <button
      type="button"
      className="overview-cell model-cell"
      data-cell="model"
      data-attention={setup || undefined}
      onClick={press}
    >
      <span className="overview-cell-head">
        <span className="overview-cell-label">{t('localModel')}</span>
        <span className="overview-dot" data-tone={tone} />
      </span>
      <span className="model-cell-main">
        {vendor !== undefined ? (
          <ProviderLogo vendor={vendor} size={28} className="model-cell-logo" />
        ) : (
          <span className="model-cell-placeholder" aria-hidden="true">
            {setup ? <TriangleAlert /> : <Cpu />}
          </span>
        )}
        <span className="model-cell-text">
          <span className="overview-cell-value model-cell-value" title={report !== undefined && model !== null ? model : undefined}>
            {report === undefined ? '—' : model !== null && model !== '' ? model : t('localModelNotSet')}
          </span>
          <span className="overview-cell-sub">{sub}</span>
        </span>
      </span>
    </button>
  );
}
