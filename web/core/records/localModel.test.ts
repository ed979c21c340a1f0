import { describe, expect, it } from 'vitest';
import { readModelCatalog, readModelReport, readProviderInfo } from './localModel';
import { invalidResponse } from './values';

const rejects = expect.objectContaining(invalidResponse);
const provider = { source: 'file', format: 'openai', base_url: 'http://127.0.0.1:1/v1', model: null, key: 'secret' };
const report = { env_file: '/home/a/.env', default_model: 'm', manual: null, provider, status: 'connected' };

describe('ProviderInfo', () => {
  it('keeps exactly four members and null stays null', () => {
    expect(readProviderInfo(provider)).toEqual({ source: 'file', format: 'openai', base_url: 'http://127.0.0.1:1/v1', model: null });
    expect(readProviderInfo(null)).toBeNull();
  });

  it.each([
    ['another source', { source: 'cloud' }],
    ['another format', { format: 'gemini' }],
    ['no base_url', { base_url: undefined }],
    ['a missing model', { model: undefined }],
    ['a numeric model', { model: 1 }],
  ])('rejects %s', (_label, patch) => {
    expect(() => readProviderInfo({ ...provider, ...patch })).toThrow(rejects);
  });
});

describe('ModelReport', () => {
  it('reads a report', () => {
    expect(readModelReport({ ...report, extra: 1 })).toEqual({
      env_file: '/home/a/.env',
      default_model: 'm',
      manual: null,
      provider: { source: 'file', format: 'openai', base_url: 'http://127.0.0.1:1/v1', model: null },
      status: 'connected',
    });
  });

  it.each([
    ['a missing manual', { manual: undefined }],
    ['a missing provider', { provider: undefined }],
    ['a bad manual', { manual: { source: 'file' } }],
    ['an unknown status', { status: 'ok' }],
    ['env_file null', { env_file: null }],
    ['default_model missing', { default_model: undefined }],
  ])('rejects %s', (_label, patch) => {
    const reply: Record<string, unknown> = { ...report, ...patch };
    for (const key of Object.keys(reply)) if (reply[key] === undefined) delete reply[key];
    expect(() => readModelReport(reply)).toThrow(rejects);
  });
});

describe('ModelCatalog', () => {
  it('keeps the first of repeated ids', () => {
    expect(readModelCatalog({ models: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }, { id: 'a', name: 'A2' }] })).toEqual([
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B' },
    ]);
  });

  it.each([
    ['a blank name', { models: [{ id: 'a', name: ' ' }] }],
    ['a blank id', { models: [{ id: '', name: 'A' }] }],
    ['a numeric id', { models: [{ id: 1, name: 'A' }] }],
    ['no models', {}],
    ['a bare array', [{ id: 'a', name: 'A' }]],
  ])('rejects %s', (_label, reply) => {
    expect(() => readModelCatalog(reply)).toThrow(rejects);
  });
});
