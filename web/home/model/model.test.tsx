import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator } from '../../core/i18n';
import type { ModelOption, ModelReport, ProviderInfo } from '../../core/records';
import type { ManualProvider } from '../../core/store/DesktopStore';
import type { LocalModelNotice } from '../../core/store/notices';
import { initialView, type LocalModelState, type View } from '../../core/store/view';
import { LocalModelCell } from './LocalModelCell';
import { LocalModelPanel } from './LocalModelPanel';
import {
  baseUrlForFormat,
  formConnection,
  formEdited,
  formUpdate,
  initialModelForm,
  modelFormReducer,
  needsModelSetup,
  reportOutdated,
  type ModelFormState,
} from './modelForm';
import { ModelSetupPrompt } from './ModelSetupPrompt';
import { ProviderLogo } from './ProviderLogo';
import { recogniseVendor, vendors } from './vendors';

const t = makeTranslator('en');

afterEach(cleanup);

const provider = (over: Partial<ProviderInfo> = {}): ProviderInfo => ({
  source: 'desktop',
  format: 'openai',
  base_url: 'https://api.example.test/v1',
  model: 'claude-sonnet-4',
  ...over,
});

function modelReport(over: Partial<ModelReport> = {}): ModelReport {
  return {
    env_file: '/home/ada/.config/orvak/env',
    default_model: 'claude-sonnet-4',
    manual: provider(),
    provider: provider(),
    status: 'connected',
    ...over,
  };
}

// The page is online unless a test says otherwise.
function viewWith(localModel: LocalModelState, synced = true): View {
  return { ...initialView('1', 'workspace'), localModel, synced };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

describe('recogniseVendor', () => {
  const cases: readonly [string | null, string | null, string | undefined][] = [
    ['claude-3-5-sonnet', null, 'claude'],
    ['gpt-4o', null, 'openai'],
    ['o3-mini', null, 'openai'],
    ['openai/gpt-5', null, 'openai'],
    ['GPT-4.1', null, 'openai'],
    ['chatgpt-4o-latest', null, 'openai'],
    ['o1', null, 'openai'],
    ['gpt4', null, undefined],
    ['foo3-mini', null, undefined],
    ['chatglm3-6b', null, 'zhipu'],
    ['THUDM/GLM-4', null, 'zhipu'],
    ['glm-4-plus', null, 'zhipu'],
    ['myglm', null, undefined],
    ['moonshot-8k', null, 'kimi'],
    ['kimi-k2', null, 'kimi'],
    ['deepseek-chat', null, 'deepseek'],
    ['gemma-2-9b', null, 'gemini'],
    ['qwq-32b', null, 'qwen'],
    ['grok-3', null, 'grok'],
    ['doubao-pro-32k', null, 'doubao'],
    ['abab6.5', null, 'minimax'],
    ['codestral-latest', null, 'mistral'],
    // The first pattern in order wins.
    ['deepseek-r1-distill-qwen', null, 'deepseek'],
    ['house-model', 'https://api.deepseek.com/v1', 'deepseek'],
    ['house-model', 'https://eu.api.mistral.ai', 'mistral'],
    ['house-model', 'https://notmistral.ai', undefined],
    [null, 'https://API.Anthropic.com', 'claude'],
    [null, 'not a url', undefined],
    [null, null, undefined],
  ];
  it.each(cases)('%s at %s is %s', (model, baseUrl, vendor) => {
    expect(recogniseVendor(model, baseUrl)).toBe(vendor);
  });
});

describe('ProviderLogo', () => {
  it.each(vendors)('draws %s as a decorative 24-unit drawing', (vendor) => {
    const { container } = render(<ProviderLogo vendor={vendor} size={16} className="extra" />);
    const svg = container.querySelector('svg') as SVGSVGElement;
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('width')).toBe('16');
    expect(svg.getAttribute('class')).toBe('provider-logo extra');
    expect(svg.getAttribute('data-provider')).toBe(vendor);
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.querySelectorAll('path').length).toBeGreaterThan(0);
    // Every gradient a shape refers to is defined in the same drawing.
    for (const path of svg.querySelectorAll('path')) {
      const fill = path.getAttribute('fill') ?? '';
      const match = /^url\(#(.+)\)$/.exec(fill);
      if (match !== null) expect(svg.querySelector(`linearGradient[id="${match[1]}"]`)).not.toBeNull();
    }
  });
});

describe('modelFormReducer', () => {
  const options: ModelOption[] = [
    { id: 'm1', name: 'M1' },
    { id: 'm2', name: 'M2' },
  ];
  const start = initialModelForm(modelReport());

  it('starts from the saved manual provider and its model, without its key', () => {
    expect(start).toMatchObject({
      format: 'openai',
      baseUrl: 'https://api.example.test/v1',
      key: '',
      catalog: null,
      model: 'claude-sonnet-4',
    });
    expect(initialModelForm(modelReport({ manual: null }))).toMatchObject({ baseUrl: '', model: null });
  });

  it.each([
    { name: 'edits are none at the start', change: {}, edited: false },
    { name: 'a fetched list alone is no edit', change: { catalog: options, hasListed: true }, edited: false },
    { name: 'trailing slashes are no edit', change: { baseUrl: 'https://api.example.test/v1/' }, edited: false },
    { name: 'a typed key', change: { key: 'sk' }, edited: true },
    { name: 'another address', change: { baseUrl: 'https://other.test' }, edited: true },
    { name: 'another format', change: { format: 'anthropic' as const }, edited: true },
    { name: 'another model', change: { model: 'm1' }, edited: true },
  ])('formEdited: $name', ({ change, edited }) => {
    expect(formEdited({ ...start, ...change }, start)).toBe(edited);
  });

  it('forgets the list and the choice when the connection changes', () => {
    let state = modelFormReducer(start, { type: 'list', request: 1 });
    state = modelFormReducer(state, { type: 'listed', request: 1, models: options });
    state = modelFormReducer(state, { type: 'select', model: 'm2' });
    expect(state).toMatchObject({ model: 'm2', hasListed: true });
    state = modelFormReducer(state, { type: 'edit', values: { baseUrl: 'https://other.test' } });
    expect(state).toMatchObject({ catalog: null, model: null, request: null, hasListed: false, failed: false });
  });

  it('drops the answer of an older request and keeps a choice that is still listed', () => {
    let state = modelFormReducer(start, { type: 'list', request: 1 });
    state = modelFormReducer(state, { type: 'listed', request: 1, models: options });
    state = modelFormReducer(state, { type: 'select', model: 'm1' });
    state = modelFormReducer(state, { type: 'list', request: 2 });
    expect(modelFormReducer(state, { type: 'listed', request: 1, models: [] })).toBe(state);
    // No choice while a list is in flight.
    expect(modelFormReducer(state, { type: 'select', model: 'm2' })).toBe(state);
    const kept = modelFormReducer(state, { type: 'listed', request: 2, models: [options[0] as ModelOption] });
    expect(kept.model).toBe('m1');
    const failed = modelFormReducer(state, { type: 'listed', request: 2, models: undefined });
    expect(failed).toMatchObject({ catalog: null, model: null, failed: true, hasListed: true });
  });

  it('takes only listed models', () => {
    let state = modelFormReducer(start, { type: 'list', request: 1 });
    state = modelFormReducer(state, { type: 'listed', request: 1, models: options });
    expect(modelFormReducer(state, { type: 'select', model: 'other' })).toBe(state);
    expect(modelFormReducer(state, { type: 'select', model: null }).model).toBeNull();
  });
});

describe('formConnection and formUpdate', () => {
  const report = modelReport();
  const listed = (over: Partial<ModelFormState>): ModelFormState => ({
    ...initialModelForm(report),
    catalog: [{ id: 'm1', name: 'M1' }],
    hasListed: true,
    ...over,
  });
  const cases: readonly {
    readonly name: string;
    readonly state: ModelFormState;
    readonly report?: ModelReport;
    readonly connection: ManualProvider | undefined;
    readonly update: unknown;
  }[] = [
    {
      name: 'the saved connection keeps its key',
      state: listed({ baseUrl: ' https://api.example.test/v1// ', model: 'm1' }),
      connection: { format: 'openai', base_url: 'https://api.example.test/v1' },
      update: { model: 'm1', manual: { format: 'openai', base_url: 'https://api.example.test/v1' } },
    },
    {
      name: 'another address needs a key',
      state: listed({ baseUrl: 'https://other.test', model: 'm1' }),
      connection: undefined,
      update: undefined,
    },
    {
      name: 'a typed key goes with the connection',
      state: listed({ format: 'anthropic', baseUrl: 'https://other.test/', key: 'sk-1', model: 'm1' }),
      connection: { format: 'anthropic', base_url: 'https://other.test', key: 'sk-1' },
      update: { model: 'm1', manual: { format: 'anthropic', base_url: 'https://other.test', key: 'sk-1' } },
    },
    {
      name: 'no update without a chosen model',
      state: listed({ model: null }),
      connection: { format: 'openai', base_url: 'https://api.example.test/v1' },
      update: undefined,
    },
    {
      name: 'no update while a list runs',
      state: listed({ model: 'm1', request: 3 }),
      connection: { format: 'openai', base_url: 'https://api.example.test/v1' },
      update: undefined,
    },
    {
      name: 'a key of only spaces is no key: the saved one is reused',
      state: listed({ key: '   ', model: 'm1' }),
      connection: { format: 'openai', base_url: 'https://api.example.test/v1' },
      update: { model: 'm1', manual: { format: 'openai', base_url: 'https://api.example.test/v1' } },
    },
    {
      name: 'a key of only spaces on another address is still missing',
      state: listed({ baseUrl: 'https://other.test', key: ' \t ', model: 'm1' }),
      connection: undefined,
      update: undefined,
    },
    {
      name: 'a loopback server lists without a key',
      state: listed({ baseUrl: 'http://localhost:11434/v1/', model: 'm1' }),
      connection: { format: 'openai', base_url: 'http://localhost:11434/v1' },
      update: { model: 'm1', manual: { format: 'openai', base_url: 'http://localhost:11434/v1' } },
    },
    {
      name: 'a loopback address in 127/8 lists without a key',
      state: listed({ baseUrl: 'http://127.0.0.2:8080' }),
      connection: { format: 'openai', base_url: 'http://127.0.0.2:8080' },
      update: undefined,
    },
    {
      name: 'the IPv6 loopback lists without a key',
      state: listed({ baseUrl: 'http://[::1]:8080' }),
      connection: { format: 'openai', base_url: 'http://[::1]:8080' },
      update: undefined,
    },
    {
      name: 'https to this computer still needs a key',
      state: listed({ baseUrl: 'https://localhost:8443' }),
      connection: undefined,
      update: undefined,
    },
    {
      name: 'http to a name that only starts like localhost needs a key',
      state: listed({ baseUrl: 'http://localhost.example.test' }),
      connection: undefined,
      update: undefined,
    },
    {
      name: 'automatic removes what was saved by hand',
      state: listed({ format: 'automatic' }),
      connection: undefined,
      update: { model: null, manual: null },
    },
    {
      name: 'automatic with nothing saved by hand has nothing to save',
      state: listed({ format: 'automatic' }),
      report: modelReport({ manual: null, default_model: null }),
      connection: undefined,
      update: undefined,
    },
  ];
  it.each(cases)('$name', ({ state, report: shown = report, connection, update }) => {
    expect(formConnection(state, shown)).toEqual(connection);
    expect(formUpdate(state, shown)).toEqual(update);
  });
});

describe('baseUrlForFormat', () => {
  const openaiSaved = modelReport({ manual: provider({ format: 'openai', base_url: 'https://api.openai.com/v1/' }) });
  const anthropicSaved = modelReport({ manual: provider({ format: 'anthropic', base_url: 'https://claude.proxy.test' }) });
  const cases: readonly [string, string, 'openai' | 'anthropic' | 'automatic', ModelReport, string][] = [
    ['the saved OpenAI address gives way to Anthropic’s', 'https://api.openai.com/v1/', 'anthropic', openaiSaved, 'https://api.anthropic.com'],
    ['OpenAI’s public address gives way too', 'https://api.openai.com/v1', 'anthropic', modelReport({ manual: null }), 'https://api.anthropic.com'],
    ['an empty address takes the public one', '', 'openai', modelReport({ manual: null }), 'https://api.openai.com/v1'],
    ['back to the saved format brings its saved address', 'https://api.anthropic.com', 'openai', openaiSaved, 'https://api.openai.com/v1/'],
    ['a saved Anthropic proxy comes back for Anthropic', 'https://api.openai.com/v1', 'anthropic', anthropicSaved, 'https://claude.proxy.test'],
    ['an address the person typed stays', 'https://gateway.mine.test/v1', 'anthropic', openaiSaved, 'https://gateway.mine.test/v1'],
    ['automatic keeps whatever was there', 'https://api.openai.com/v1', 'automatic', openaiSaved, 'https://api.openai.com/v1'],
  ];
  it.each(cases)('%s', (_name, baseUrl, format, report, expected) => {
    expect(baseUrlForFormat({ ...initialModelForm(report), baseUrl }, format, report)).toBe(expected);
  });
});

describe('report tests', () => {
  it.each([
    [modelReport(), false],
    [modelReport({ provider: provider({ model: null }) }), true],
    [modelReport({ provider: null }), true],
    [modelReport({ status: 'model_missing' }), true],
    [modelReport({ status: 'missing' }), true],
    [undefined, false],
  ])('needsModelSetup %#', (report, expected) => {
    expect(needsModelSetup(report)).toBe(expected);
  });
  it.each([
    ['localModelLoadFailed', true],
    ['localModelSaveUnconfirmed', true],
    ['localModelCheckChanged', true],
    ['localModelCheckFailed', false],
    [undefined, false],
  ] as const)('reportOutdated %s', (notice, expected) => {
    expect(reportOutdated(notice)).toBe(expected);
  });
});

describe('LocalModelCell', () => {
  const cells: readonly {
    readonly name: string;
    readonly state: LocalModelState;
    readonly value: string;
    readonly sub: string;
    readonly tone: string;
    readonly logo?: string;
    readonly attention?: boolean;
    readonly offline?: boolean;
  }[] = [
    {
      name: 'a connected Claude model',
      state: { report: modelReport() },
      value: 'claude-sonnet-4',
      sub: 'Last request succeeded',
      tone: 'success',
      logo: 'claude',
    },
    {
      name: 'no effective model',
      state: { report: modelReport({ provider: provider({ model: null }), status: 'unverified' }) },
      value: 'Not set',
      sub: 'Not tested',
      tone: 'attention',
      attention: true,
    },
    {
      name: 'a model the runtime reports missing',
      state: { report: modelReport({ status: 'model_missing' }) },
      value: 'claude-sonnet-4',
      sub: 'No model configured',
      tone: 'attention',
      attention: true,
      logo: 'claude',
    },
    {
      name: 'an untested model',
      state: { report: modelReport({ status: 'unverified', provider: provider({ model: 'house' }) }) },
      value: 'house',
      sub: 'Not tested',
      tone: 'neutral',
    },
    {
      name: 'a report that may be outdated',
      state: { report: modelReport(), notice: 'localModelSaveUnconfirmed' },
      value: 'claude-sonnet-4',
      sub: 'Refresh needed',
      tone: 'attention',
      logo: 'claude',
    },
    {
      name: 'a good report while the runtime is out of reach',
      state: { report: modelReport() },
      offline: true,
      value: 'claude-sonnet-4',
      sub: 'Refresh needed',
      tone: 'attention',
      logo: 'claude',
    },
    {
      name: 'no report yet',
      state: {},
      value: '—',
      sub: 'Reading local model settings…',
      tone: 'neutral',
    },
    {
      name: 'a failed read',
      state: { notice: 'localModelLoadFailed' },
      value: '—',
      sub: 'Couldn’t read local model settings. Check that your local runtime is up to date and refresh model status.',
      tone: 'neutral',
    },
  ];
  it.each(cells)('shows $name', ({ state, value, sub, tone, logo, attention, offline }) => {
    const localModel = vi.fn(async () => true);
    const onOpen = vi.fn();
    const view = viewWith(state, offline !== true);
    const { container } = render(<LocalModelCell desktop={{ localModel }} view={view} t={t} onOpen={onOpen} />);
    const cell = screen.getByRole('button');
    expect(cell.getAttribute('data-cell')).toBe('model');
    expect(cell.hasAttribute('data-attention')).toBe(attention === true);
    expect(container.querySelector('.overview-dot')?.getAttribute('data-tone')).toBe(tone);
    expect(container.querySelector('.model-cell-value')?.textContent).toBe(value);
    expect(container.querySelector('.overview-cell-sub')?.textContent).toBe(sub);
    expect(container.querySelector('.provider-logo')?.getAttribute('data-provider')).toBe(logo);
    // It asks for the report only while there is none.
    expect(localModel).toHaveBeenCalledTimes(state.report === undefined ? 1 : 0);
    fireEvent.click(cell);
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(cell);
  });
});

describe('ModelSetupPrompt', () => {
  it('asks for a model only while none is usable', () => {
    const onOpen = vi.fn();
    const { rerender } = render(<ModelSetupPrompt view={viewWith({ report: modelReport() })} t={t} onOpen={onOpen} />);
    expect(screen.queryByText('No model configured yet')).toBeNull();
    rerender(<ModelSetupPrompt view={viewWith({ report: modelReport({ status: 'missing' }) })} t={t} onOpen={onOpen} />);
    fireEvent.click(screen.getByRole('button', { name: 'Configure a model' }));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });
});

// A store whose local-model state the test drives: the panel re-renders with each change.
function harness(state: LocalModelState) {
  let view = viewWith(state);
  const listeners = new Set<() => void>();
  const set = (next: LocalModelState) => {
    view = viewWith(next);
    for (const listener of listeners) listener();
  };
  const desktop = {
    localModel: vi.fn(async (_request: unknown) => true),
    listModels: vi.fn(async (_connection: ManualProvider): Promise<ModelOption[] | undefined> => undefined),
    get: () => view,
  };
  function Live() {
    const [, force] = useForce();
    listeners.add(force);
    return <LocalModelPanel desktop={desktop} view={view} t={t} />;
  }
  return { desktop, set, Live, view: () => view };
}

import { useReducer } from 'react';
function useForce(): [number, () => void] {
  const [count, bump] = useReducer((value: number) => value + 1, 0);
  return [count, bump];
}

function field(name: string): HTMLInputElement {
  return screen.getByLabelText(name) as HTMLInputElement;
}

describe('LocalModelPanel', () => {
  it('lists the facts of the report', () => {
    const { Live } = harness({ report: modelReport() });
    const { container } = render(<Live />);
    const facts = container.querySelector('dl') as HTMLElement;
    expect(within(facts).getByText('claude-sonnet-4')).toBeTruthy();
    expect(within(facts).getByText('Manual (Desktop)')).toBeTruthy();
    expect(within(facts).getByText('OpenAI-compatible')).toBeTruthy();
    expect(within(facts).getByText('https://api.example.test/v1')).toBeTruthy();
    expect(within(facts).getByText('Last request succeeded')).toBeTruthy();
    expect(facts.querySelector('.provider-logo')?.getAttribute('data-provider')).toBe('claude');
  });

  it('does not claim the last request succeeded while the runtime is out of reach', () => {
    render(<LocalModelPanel desktop={harness({}).desktop} view={viewWith({ report: modelReport() }, false)} t={t} />);
    const facts = document.querySelector('dl') as HTMLElement;
    expect(within(facts).queryByText('Last request succeeded')).toBeNull();
    expect(within(facts).getByText('Refresh needed')).toBeTruthy();
  });

  it('offers only refresh when the report is gone', () => {
    const { Live } = harness({ notice: 'localModelLoadFailed' });
    render(<Live />);
    expect(screen.getByText(/Couldn’t read local model settings/)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Test current model' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Save and apply' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Refresh model status' })).toBeTruthy();
  });

  it.each(['localModelLoadFailed', 'localModelSaveUnconfirmed', 'localModelCheckChanged'] as LocalModelNotice[])(
    'holds test and list back after %s',
    (notice) => {
      const { Live } = harness({ report: modelReport(), notice });
      render(<Live />);
      expect((screen.getByRole('button', { name: 'Test current model' }) as HTMLButtonElement).disabled).toBe(true);
      expect((screen.getByRole('button', { name: 'Get model list' }) as HTMLButtonElement).disabled).toBe(true);
      expect((screen.getByRole('button', { name: 'Refresh model status' }) as HTMLButtonElement).disabled).toBe(false);
    },
  );

  it('tests the saved model and refreshes the report', () => {
    const { Live, desktop } = harness({ report: modelReport() });
    render(<Live />);
    fireEvent.click(screen.getByRole('button', { name: 'Test current model' }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh model status' }));
    expect(desktop.localModel.mock.calls).toEqual([[{ op: 'check_local_model' }], [{ op: 'local_model' }]]);
  });

  it('lists models for the saved connection without a key, then saves the choice and starts again', async () => {
    const report = modelReport();
    const { Live, desktop, set } = harness({ report });
    const answer = deferred<ModelOption[] | undefined>();
    desktop.listModels.mockImplementation(() => {
      set({ report, pending: 'list_local_models' });
      return answer.promise;
    });
    render(<Live />);
    expect(field('API key').required).toBe(false);
    expect(screen.getByText('Leave blank to keep the currently saved key for this provider and Base URL.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Get model list' }));
    expect(desktop.listModels).toHaveBeenCalledWith({ format: 'openai', base_url: 'https://api.example.test/v1' });
    expect(screen.getByText('Getting the complete model list…')).toBeTruthy();
    await act(async () => {
      set({ report });
      answer.resolve([
        { id: 'gpt-4o', name: 'GPT-4o' },
        { id: 'house', name: 'house' },
      ]);
      await answer.promise;
    });
    expect(screen.getByText('Choose a returned model, then save and apply. Listing does not test inference.')).toBeTruthy();
    const apply = screen.getByRole('button', { name: 'Save and apply' }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.click(screen.getByRole('combobox', { name: 'Model' }));
    const option = screen.getByRole('option', { name: 'GPT-4o · gpt-4o' });
    expect(option.querySelector('.provider-logo')?.getAttribute('data-provider')).toBe('openai');
    expect(screen.getByRole('option', { name: 'house' }).querySelector('.provider-logo')).toBeNull();
    fireEvent.click(option);
    expect(apply.disabled).toBe(false);

    const saved = modelReport({ manual: provider({ model: 'gpt-4o' }), provider: provider({ model: 'gpt-4o' }) });
    desktop.localModel.mockImplementation(async () => {
      set({ report: saved, notice: 'localModelSaved' });
      return true;
    });
    fireEvent.change(field('API key'), { target: { value: 'sk-new' } });
    // Typing a key is a change of connection: the list must be fetched again.
    expect((screen.getByRole('button', { name: 'Save and apply' }) as HTMLButtonElement).disabled).toBe(true);
    desktop.listModels.mockImplementation(async () => [{ id: 'gpt-4o', name: 'GPT-4o' }]);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Get model list' }));
    });
    expect(desktop.listModels).toHaveBeenLastCalledWith({
      format: 'openai',
      base_url: 'https://api.example.test/v1',
      key: 'sk-new',
    });
    fireEvent.click(screen.getByRole('combobox', { name: 'Model' }));
    fireEvent.click(screen.getByRole('option', { name: 'GPT-4o · gpt-4o' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save and apply' }));
    });
    expect(desktop.localModel).toHaveBeenLastCalledWith({
      op: 'save_local_model',
      settings: { model: 'gpt-4o', manual: { format: 'openai', base_url: 'https://api.example.test/v1', key: 'sk-new' } },
    });
    // Reset from the new report: no key, no list, and the picker names the saved model.
    expect(field('API key').value).toBe('');
    expect(screen.getByRole('button', { name: 'Get model list' })).toBeTruthy();
    expect(screen.getByRole('combobox', { name: 'Model' }).textContent).toContain('gpt-4o');
    expect(screen.getByRole('combobox', { name: 'Model' }).textContent).not.toContain('Select a returned model');
    expect(screen.getByText('Local model settings saved.')).toBeTruthy();
  });

  it('shows a list failure in the list status line, not as the panel notice', async () => {
    const report = modelReport();
    const { Live, desktop, set } = harness({ report });
    desktop.listModels.mockImplementation(async () => {
      set({ report, notice: 'localModelListRejected' });
      return undefined;
    });
    render(<Live />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Get model list' }));
    });
    const lines = screen.getAllByText(/The service rejected the key/);
    expect(lines).toHaveLength(1);
    expect(lines[0]?.className).toBe('model-list-status');
  });

  it('changing the format empties the key, and automatic explains what saving removes', () => {
    const { Live, desktop } = harness({ report: modelReport() });
    render(<Live />);
    fireEvent.change(field('API key'), { target: { value: 'sk-typed' } });
    fireEvent.click(screen.getByRole('combobox', { name: 'Provider selection' }));
    fireEvent.click(screen.getByRole('option', { name: 'Anthropic' }));
    expect(field('API key').value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Use automatic configuration' }));
    expect(screen.queryByLabelText('API key')).toBeNull();
    expect(screen.getByText('/home/ada/.config/orvak/env').tagName).toBe('CODE');
    expect(screen.getByText('Saving Automatic removes the manually saved provider and key.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save and apply' }));
    expect(desktop.localModel).toHaveBeenCalledWith({ op: 'save_local_model', settings: { model: null, manual: null } });
  });

  it('names the saved model before any list and keeps saving off until one is fetched', () => {
    const { Live } = harness({ report: modelReport({ manual: provider({ model: 'gpt-4o' }) }) });
    render(<Live />);
    const picker = screen.getByRole('combobox', { name: 'Model' });
    expect(picker.textContent).toContain('gpt-4o');
    expect((screen.getByRole('button', { name: 'Save and apply' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field('Base URL'), { target: { value: 'https://elsewhere.test' } });
    expect(screen.getByRole('combobox', { name: 'Model' }).textContent).toContain('Select a returned model');
  });

  it('lists a loopback server without a key and lets a key of spaces reuse the saved one', async () => {
    const { Live, desktop } = harness({ report: modelReport() });
    desktop.listModels.mockResolvedValue([]);
    render(<Live />);
    fireEvent.change(field('API key'), { target: { value: '   ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Get model list' })));
    expect(desktop.listModels).toHaveBeenLastCalledWith({ format: 'openai', base_url: 'https://api.example.test/v1' });
    fireEvent.change(field('Base URL'), { target: { value: 'http://127.0.0.1:11434/v1' } });
    expect(field('API key').required).toBe(false);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Get model list' })));
    expect(desktop.listModels).toHaveBeenLastCalledWith({ format: 'openai', base_url: 'http://127.0.0.1:11434/v1' });
  });

  it('choosing Anthropic brings Anthropic’s address, not the saved OpenAI one', () => {
    const { Live } = harness({ report: modelReport({ manual: provider({ base_url: 'https://api.openai.com/v1' }) }) });
    render(<Live />);
    fireEvent.click(screen.getByRole('combobox', { name: 'Provider selection' }));
    fireEvent.click(screen.getByRole('option', { name: 'Anthropic' }));
    expect(field('Base URL').value).toBe('https://api.anthropic.com');
  });

  it('automatic with nothing saved by hand cannot be saved', () => {
    const report = modelReport({ manual: null, default_model: null, provider: provider({ source: 'environment' }) });
    const { Live } = harness({ report });
    render(<Live />);
    fireEvent.click(screen.getByRole('combobox', { name: 'Provider selection' }));
    fireEvent.click(screen.getByRole('option', { name: 'Automatic' }));
    expect((screen.getByRole('button', { name: 'Save and apply' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['Get model list', 'list_local_models'],
    ['Test current model', 'check_local_model'],
    ['Refresh model status', 'local_model'],
  ] as const)('keeps the focus in the dialog while %s runs and gives it back after', async (name, pending) => {
    const report = modelReport();
    const { Live, desktop, set } = harness({ report });
    const answer = deferred<boolean>();
    const start = () => {
      set({ report, pending });
      return answer.promise;
    };
    desktop.listModels.mockImplementation(async () => ((await start()) ? [{ id: 'claude-sonnet-4', name: 'Claude' }] : undefined));
    desktop.localModel.mockImplementation(start);
    render(
      <div role="dialog" tabIndex={-1} aria-label="Model configuration">
        <Live />
      </div>,
    );
    const pressed = screen.getByRole('button', { name }) as HTMLButtonElement;
    pressed.focus();
    act(() => pressed.click());
    expect(pressed.disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    await act(async () => {
      set({ report });
      answer.resolve(true);
      await answer.promise;
    });
    expect(pressed.disabled).toBe(false);
    expect(document.activeElement).toBe(pressed);
  });

  it.each(['list_local_models', 'check_local_model', 'save_local_model', 'local_model'] as const)(
    'leaves nothing to press or edit while %s runs',
    (pending) => {
      const report = modelReport();
      render(<LocalModelPanel desktop={harness({ report }).desktop} view={viewWith({ report, pending })} t={t} />);
      const form = document.querySelector('form.model-form') as HTMLFormElement;
      // The controls that could change the form mid-request are there, and none can be used.
      screen.getByRole('combobox', { name: 'Provider selection' });
      screen.getByRole('button', { name: 'Use automatic configuration' });
      const enabled = [...form.querySelectorAll<HTMLButtonElement | HTMLInputElement>('button, input')].filter(
        (control) => !control.disabled,
      );
      expect(enabled.map((control) => control.outerHTML)).toEqual([]);
    },
  );

  it('drops a list answer that arrives after the connection changed', async () => {
    const report = modelReport();
    const { Live, desktop } = harness({ report });
    const answer = deferred<ModelOption[] | undefined>();
    desktop.listModels.mockImplementation(() => answer.promise);
    render(<Live />);
    fireEvent.click(screen.getByRole('button', { name: 'Get model list' }));
    fireEvent.change(field('Base URL'), { target: { value: 'https://elsewhere.test' } });
    await act(async () => {
      answer.resolve([{ id: 'm', name: 'm' }]);
      await answer.promise;
    });
    expect(screen.getByText(/Enter the URL and key, then get the model list/)).toBeTruthy();
  });
});
