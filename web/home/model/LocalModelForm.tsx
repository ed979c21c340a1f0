import { List, RefreshCw } from 'lucide-react';
import { useEffect, useMemo, useReducer, useRef, useState, type FormEvent } from 'react';
import { Selector, TextField, type SelectorEntry } from '../../kit';
import type { Translate } from '../../core/i18n';
import type { ModelOption, ModelReport } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import { isListModelsNotice } from '../../core/store/notices';
import type { View } from '../../core/store/view';
import { PlainButton } from '../agent/PlainButton';
import {
  baseUrlForFormat,
  formConnection,
  formEdited,
  formUpdate,
  initialModelForm,
  keyOptional,
  modelFormReducer,
  reportOutdated,
  sameSavedConnection,
  type FormFormat,
} from './modelForm';
import { ProviderLogo } from './ProviderLogo';
import { recogniseVendor } from './vendors';

export interface LocalModelFormProps {
  readonly desktop: Pick<DesktopStore, 'localModel' | 'listModels' | 'get'>;
  readonly view: View;
  // The current report; the form starts from the one present when it mounts.
  readonly report: ModelReport;
  readonly t: Translate;
  // Told whenever the form starts or stops holding unsaved edits.
  readonly onEdited?: ((edited: boolean) => void) | undefined;
}

const formats: readonly FormFormat[] = ['openai', 'anthropic', 'automatic'];

export function LocalModelForm({ desktop, view, report, t, onEdited }: LocalModelFormProps) {
  const [state, dispatch] = useReducer(modelFormReducer, report, initialModelForm);
  const [start, setStart] = useState(state);
  const edited = formEdited(state, start);
  const tell = useRef(onEdited);
  tell.current = onEdited;
  useEffect(() => {
    tell.current?.(edited);
  }, [edited]);
  useEffect(
    () => () => {
      tell.current?.(false);
    },
    [],
  );
  const requests = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const { pending, notice } = view.localModel;
  const manualMode = state.format !== 'automatic';
  // Every control waits while a request runs: a change mid-request would act on a form the
  // answer no longer belongs to.
  const busy = pending !== undefined;
  const listing = pending === 'list_local_models';
  const outdated = reportOutdated(notice);
  const connection = formConnection(state, report);
  const update = formUpdate(state, report);
  const keepKey = sameSavedConnection(state, report);
  const catalog = useMemo(() => state.catalog ?? [], [state.catalog]);

  const listStatus =
    state.request !== null
      ? state.hasListed
        ? 'localModelListRefreshing'
        : 'localModelListLoading'
      : state.failed
        ? isListModelsNotice(notice)
          ? (notice as string)
          : 'localModelListFailed'
        : state.catalog !== null
          ? state.catalog.length === 0
            ? 'localModelListEmpty'
            : 'localModelListReady'
          : 'localModelListHint';

  async function list() {
    if (busy || outdated || connection === undefined) return;
    requests.current += 1;
    const request = requests.current;
    dispatch({ type: 'list', request });
    const models = await desktop.listModels(connection);
    if (mounted.current) dispatch({ type: 'listed', request, models });
  }

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (update === undefined || busy || outdated) return;
    const saved = await desktop.localModel({ op: 'save_local_model', settings: update });
    const fresh = desktop.get().localModel.report;
    if (saved && mounted.current && fresh !== undefined) {
      dispatch({ type: 'reset', report: fresh });
      setStart(initialModelForm(fresh));
    }
  }

  const formatOptions: SelectorEntry[] = [
    { value: 'openai', label: t('localModelFormat_openai') },
    { value: 'anthropic', label: t('localModelFormat_anthropic') },
    { divider: true },
    { value: 'automatic', label: t('localModelFormat_automatic') },
  ];
  const typedBase = state.baseUrl;
  // Built once per list and address: the selector's rows keep their identity.
  // Before a list arrives the saved model is the only entry, so the picker names it.
  const shownOptions = useMemo<readonly ModelOption[]>(
    () => (state.catalog === null && state.model !== null ? [{ id: state.model, name: state.model }] : catalog),
    [state.catalog, state.model, catalog],
  );
  const modelOptions = useMemo<SelectorEntry[]>(
    () =>
      shownOptions.map((option) => {
        const vendor = recogniseVendor(option.id, typedBase);
        const label = option.name === option.id ? option.name : `${option.name} · ${option.id}`;
        return vendor === undefined
          ? { value: option.id, label }
          : { value: option.id, label, icon: <ProviderLogo vendor={vendor} size={16} /> };
      }),
    [shownOptions, typedBase],
  );

  return (
    <form className="model-form" noValidate onSubmit={(event) => void submit(event)}>
      <section className="model-form-body" aria-label={t('localModelSelection')}>
        <Selector
          label={t('localModelSelection')}
          fullWidth
          disabled={busy}
          value={state.format}
          options={formatOptions}
          onChange={(value) => {
            const format = formats.find((entry) => entry === value);
            if (format !== undefined && format !== state.format) {
              dispatch({ type: 'edit', values: { format, key: '', baseUrl: baseUrlForFormat(state, format, report) } });
            }
          }}
        />
        {manualMode ? (
          <>
            <TextField
              label={t('localModelBaseUrl')}
              type="url"
              required
              fullWidth
              autoComplete="off"
              spellCheck={false}
              dir="ltr"
              disabled={busy}
              value={state.baseUrl}
              onChange={(event) => dispatch({ type: 'edit', values: { baseUrl: event.target.value } })}
            />
            <TextField
              label={t('localModelKey')}
              type="password"
              fullWidth
              autoComplete="off"
              required={!keyOptional(state, report)}
              disabled={busy}
              description={t(keepKey ? 'localModelKeepKey' : 'localModelNewKey')}
              value={state.key}
              onChange={(event) => dispatch({ type: 'edit', values: { key: event.target.value } })}
            />
            <div className="model-list-row">
              <PlainButton
                look="secondary"
                icon={
                  state.hasListed ? (
                    <RefreshCw aria-hidden="true" focusable="false" />
                  ) : (
                    <List aria-hidden="true" focusable="false" />
                  )
                }
                disabled={busy || outdated || connection === undefined}
                loading={listing}
                onClick={() => void list()}
              >
                {t(state.hasListed ? 'localModelListRefresh' : 'localModelListGet')}
              </PlainButton>
              <p className="model-list-status" role="status">
                {t(listStatus)}
              </p>
            </div>
            <Selector
              label={t('localModelDefault')}
              required
              fullWidth
              clearable
              searchable={catalog.length > 10}
              searchPlaceholder={t('localModelSearch')}
              emptyText={t('localModelListEmpty')}
              noMatchesText={t('localModelNoMatches')}
              placeholder={t('localModelChoose')}
              disabled={busy || catalog.length === 0}
              loading={listing}
              value={state.model}
              options={modelOptions}
              onChange={(model) => dispatch({ type: 'select', model })}
            />
          </>
        ) : (
          <div className="model-automatic">
            <p>{t('localModelAutomaticHint')}</p>
            <p>
              {t('localModelFallbackFile')} <code dir="ltr">{report.env_file}</code>
            </p>
            {report.manual !== null && <p>{t('localModelRemoveManual')}</p>}
          </div>
        )}
      </section>
      <div className="model-form-actions">
        <PlainButton
          type="submit"
          look="primary"
          disabled={busy || outdated || update === undefined}
          loading={pending === 'save_local_model'}
        >
          {t('localModelApply')}
        </PlainButton>
        {manualMode && (
          <PlainButton
            look="ghost"
            disabled={busy}
            onClick={() => dispatch({ type: 'edit', values: { format: 'automatic', key: '' } })}
          >
            {t('localModelUseAutomatic')}
          </PlainButton>
        )}
      </div>
    </form>
  );
}
