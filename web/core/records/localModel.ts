import { isObject, member, oneOf, reject } from './values';

export type ProviderSource = 'environment' | 'file' | 'desktop' | 'agent';
export type ProviderFormat = 'openai' | 'anthropic';
export type ModelStatus =
  | 'missing'
  | 'model_missing'
  | 'invalid'
  | 'unverified'
  | 'connected'
  | 'rejected'
  | 'unavailable';

export const providerSources: readonly ProviderSource[] = ['environment', 'file', 'desktop', 'agent'];
export const providerFormats: readonly ProviderFormat[] = ['openai', 'anthropic'];
export const modelStatuses: readonly ModelStatus[] = [
  'missing',
  'model_missing',
  'invalid',
  'unverified',
  'connected',
  'rejected',
  'unavailable',
];

// Member keys as the native records write them.
export interface ProviderInfo {
  readonly source: ProviderSource;
  readonly format: ProviderFormat;
  readonly base_url: string;
  readonly model: string | null;
}

export interface ModelReport {
  readonly env_file: string;
  readonly default_model: string | null;
  readonly manual: ProviderInfo | null;
  readonly provider: ProviderInfo | null;
  readonly status: ModelStatus;
}

export interface ModelOption {
  readonly id: string;
  readonly name: string;
}

export function readProviderInfo(value: unknown): ProviderInfo | null {
  if (value === null) return null;
  if (!isObject(value)) reject();
  const source = oneOf(value.source, providerSources);
  const format = oneOf(value.format, providerFormats);
  const { base_url: baseUrl, model } = value;
  if (source === undefined || format === undefined || typeof baseUrl !== 'string') reject();
  if (model !== null && typeof model !== 'string') reject();
  return { source, format, base_url: baseUrl, model };
}

export function readModelReport(reply: unknown): ModelReport {
  if (!isObject(reply)) reject();
  const { env_file: envFile, default_model: defaultModel } = reply;
  const status = oneOf(reply.status, modelStatuses);
  if (typeof envFile !== 'string' || status === undefined) reject();
  if (defaultModel !== null && typeof defaultModel !== 'string') reject();
  // A missing member is not null.
  if (!Object.hasOwn(reply, 'manual') || !Object.hasOwn(reply, 'provider')) reject();
  return {
    env_file: envFile,
    default_model: defaultModel,
    manual: readProviderInfo(reply.manual),
    provider: readProviderInfo(reply.provider),
    status,
  };
}

export function readModelCatalog(reply: unknown): ModelOption[] {
  const models = member(reply, 'models');
  if (!Array.isArray(models)) reject();
  const result: ModelOption[] = [];
  const seen = new Set<string>();
  for (const entry of models) {
    const id = member(entry, 'id');
    const name = member(entry, 'name');
    if (typeof id !== 'string' || id.trim() === '' || typeof name !== 'string' || name.trim() === '') {
      reject();
    }
    if (seen.has(id)) continue;
    seen.add(id);
    result.push({ id, name });
  }
  return result;
}
