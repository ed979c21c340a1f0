// The local-model form's state and the records it sends, kept apart from the views so the
// rules can be tested on their own.
import type { ModelOption, ModelReport, ProviderFormat } from '../../core/records';
import type { ManualProvider, ModelUpdate } from '../../core/store/DesktopStore';
import type { LocalModelNotice } from '../../core/store/notices';

export type FormFormat = ProviderFormat | 'automatic';

export interface ModelFormState {
  readonly format: FormFormat;
  readonly baseUrl: string;
  // As typed; never filled from the report.
  readonly key: string;
  readonly catalog: readonly ModelOption[] | null;
  readonly model: string | null;
  readonly request: number | null;
  // A list arrived since the connection last changed.
  readonly hasListed: boolean;
  readonly failed: boolean;
}

export type ModelFormAction =
  | { readonly type: 'edit'; readonly values: Partial<Pick<ModelFormState, 'format' | 'baseUrl' | 'key'>> }
  | { readonly type: 'list'; readonly request: number }
  | { readonly type: 'listed'; readonly request: number; readonly models: readonly ModelOption[] | undefined }
  | { readonly type: 'select'; readonly model: string | null }
  | { readonly type: 'reset'; readonly report: ModelReport };

export function initialModelForm(report: ModelReport): ModelFormState {
  return {
    format: report.manual?.format ?? 'openai',
    baseUrl: report.manual?.base_url ?? '',
    key: '',
    catalog: null,
    model: null,
    request: null,
    hasListed: false,
    failed: false,
  };
}

export function modelFormReducer(state: ModelFormState, action: ModelFormAction): ModelFormState {
  switch (action.type) {
    case 'edit':
      // Any change of the connection forgets the fetched list and the chosen model.
      return { ...state, ...action.values, catalog: null, model: null, request: null, hasListed: false, failed: false };
    case 'list':
      return { ...state, request: action.request, failed: false };
    case 'listed': {
      if (action.request !== state.request) return state;
      const models = action.models;
      const keep = models !== undefined && state.model !== null && models.some((option) => option.id === state.model);
      return {
        ...state,
        request: null,
        catalog: models ?? null,
        hasListed: state.hasListed || models !== undefined,
        failed: models === undefined,
        model: keep ? state.model : null,
      };
    }
    case 'select':
      if (state.request !== null) return state;
      if (action.model !== null && !(state.catalog ?? []).some((option) => option.id === action.model)) return state;
      return { ...state, model: action.model };
    case 'reset':
      return initialModelForm(action.report);
  }
}

export function trimBaseUrl(value: string): string {
  return value.trim().replace(/\/+$/, '');
}

// The saved manual provider has this format and address, so its saved key may be reused.
export function sameSavedConnection(state: ModelFormState, report: ModelReport): boolean {
  const manual = report.manual;
  return manual !== null && manual.format === state.format && trimBaseUrl(manual.base_url) === trimBaseUrl(state.baseUrl);
}

export function formConnection(state: ModelFormState, report: ModelReport): ManualProvider | undefined {
  if (state.format === 'automatic') return undefined;
  const baseUrl = trimBaseUrl(state.baseUrl);
  if (baseUrl === '') return undefined;
  const typed = state.key !== '';
  if (!typed && !sameSavedConnection(state, report)) return undefined;
  return typed ? { format: state.format, base_url: baseUrl, key: state.key } : { format: state.format, base_url: baseUrl };
}

export function formUpdate(state: ModelFormState, report: ModelReport): ModelUpdate | undefined {
  if (state.format === 'automatic') {
    // Nothing saved by hand means there is nothing to remove.
    return report.manual !== null || report.default_model !== null ? { model: null, manual: null } : undefined;
  }
  const connection = formConnection(state, report);
  if (connection === undefined || state.request !== null || state.model === null) return undefined;
  if (!(state.catalog ?? []).some((option) => option.id === state.model)) return undefined;
  return { model: state.model, manual: connection };
}

export function needsModelSetup(report: ModelReport | undefined): boolean {
  if (report === undefined) return false;
  const model = report.provider?.model;
  return model === null || model === undefined || model === '' || report.status === 'missing' || report.status === 'model_missing';
}

// After these the report on screen may not be what the runtime holds.
export function reportOutdated(notice: LocalModelNotice | undefined): boolean {
  return notice === 'localModelLoadFailed' || notice === 'localModelSaveUnconfirmed' || notice === 'localModelCheckChanged';
}
