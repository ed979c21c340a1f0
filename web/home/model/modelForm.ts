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
    // The saved choice shows until the connection changes.
    model: report.manual?.model ?? null,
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

// The person changed something since the form last started from a report (a fetched list
// alone is no change).
export function formEdited(state: ModelFormState, start: ModelFormState): boolean {
  return (
    state.format !== start.format ||
    trimBaseUrl(state.baseUrl) !== trimBaseUrl(start.baseUrl) ||
    state.key !== '' ||
    state.model !== start.model
  );
}

export function trimBaseUrl(value: string): string {
  return value.trim().replace(/\/+$/, '');
}

// The saved manual provider has this format and address, so its saved key may be reused.
export function sameSavedConnection(state: ModelFormState, report: ModelReport): boolean {
  const manual = report.manual;
  return manual !== null && manual.format === state.format && trimBaseUrl(manual.base_url) === trimBaseUrl(state.baseUrl);
}

// Plain http to this computer, which the runtime lets go without a key.
export function isLoopbackHttp(baseUrl: string): boolean {
  let url: URL;
  try {
    url = new URL(trimBaseUrl(baseUrl));
  } catch {
    return false;
  }
  if (url.protocol !== 'http:') return false;
  const host = url.hostname;
  return host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

// A key may be left out: the saved one is reused, or a loopback server needs none.
export function keyOptional(state: ModelFormState, report: ModelReport): boolean {
  return sameSavedConnection(state, report) || isLoopbackHttp(state.baseUrl);
}

export function formConnection(state: ModelFormState, report: ModelReport): ManualProvider | undefined {
  if (state.format === 'automatic') return undefined;
  const baseUrl = trimBaseUrl(state.baseUrl);
  if (baseUrl === '') return undefined;
  // A blank key is no key.
  const typed = state.key.trim() !== '';
  if (!typed && !keyOptional(state, report)) return undefined;
  return typed ? { format: state.format, base_url: baseUrl, key: state.key } : { format: state.format, base_url: baseUrl };
}

export const publicBaseUrls: Readonly<Record<ProviderFormat, string>> = {
  openai: 'https://api.openai.com/v1',
  anthropic: 'https://api.anthropic.com',
};

// The address after the format changes: one the person typed stays; an empty one, or one
// that belongs to a format (its public address or the saved one), gives way to the new
// format's saved address, else its public one.
export function baseUrlForFormat(state: ModelFormState, format: FormFormat, report: ModelReport): string {
  if (format === 'automatic') return state.baseUrl;
  const current = trimBaseUrl(state.baseUrl);
  const manual = report.manual;
  const known = [publicBaseUrls.openai, publicBaseUrls.anthropic, manual === null ? '' : trimBaseUrl(manual.base_url)];
  if (current !== '' && !known.includes(current)) return state.baseUrl;
  return manual !== null && manual.format === format ? manual.base_url : publicBaseUrls[format];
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
