import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeDesktop, ipcError, isDenied, isGone } from './ipc';

afterEach(() => {
  delete window.tolviDesktop;
});

describe('invokeDesktop', () => {
  it('hands the request alone, unchanged, to the bridge and returns its value', async () => {
    const bridge = vi.fn(async () => ({ revision: null }));
    window.tolviDesktop = bridge;
    const request = { op: 'session' };
    await expect(invokeDesktop(request)).resolves.toEqual({ revision: null });
    expect(bridge).toHaveBeenCalledWith({ request });
    expect(bridge.mock.calls[0]).toHaveLength(1);
    expect(request).toEqual({ op: 'session' });
  });

  it.each([
    ['an error object', { status: 401, code: 'session_changed' }, { status: 401, code: 'session_changed' }],
    ['an argument-error text', 'invalid args `request` for command `desktop`', { status: 0, code: 'ipc_unavailable' }],
  ])('passes on a rejection with %s', async (_label, raised, expected) => {
    window.tolviDesktop = () => Promise.reject(raised);
    const failure = await invokeDesktop({ op: 'sync' }).then(
      () => undefined,
      (error: unknown) => error,
    );
    expect(ipcError(failure)).toEqual(expected);
  });

  it('fails as unavailable without a bridge or when the bridge throws', async () => {
    await expect(invokeDesktop({ op: 'session' }).catch(ipcError)).resolves.toEqual({ status: 0, code: 'ipc_unavailable' });
    window.tolviDesktop = () => {
      throw new TypeError('postMessage');
    };
    await expect(invokeDesktop({ op: 'session' }).catch(ipcError)).resolves.toEqual({ status: 0, code: 'ipc_unavailable' });
  });
});

describe('ipcError', () => {
  it.each([
    [{ status: 503, code: 'request_unconfirmed', message: 'x' }, { status: 503, code: 'request_unconfirmed' }],
    [{ status: '503', code: 'x' }, { status: 0, code: 'ipc_unavailable' }],
    [{ status: 500 }, { status: 0, code: 'ipc_unavailable' }],
    [new Error('boom'), { status: 0, code: 'ipc_unavailable' }],
    [null, { status: 0, code: 'ipc_unavailable' }],
    [undefined, { status: 0, code: 'ipc_unavailable' }],
  ])('%j gives %j', (failure, expected) => {
    expect(ipcError(failure)).toEqual(expected);
  });
});

describe('isGone and isDenied', () => {
  it.each([
    [403, 'forbidden', true, true],
    [403, 'insufficient_scope', true, true],
    [404, 'not_found', true, true],
    [410, 'gone', true, false],
    [404, 'topic_not_found', true, false],
    [403, 'untrusted_daemon_peer', false, false],
    [404, 'agent_not_managed', false, false],
    [404, 'cache_miss', false, false],
    [401, 'forbidden', false, false],
    [409, 'not_found', false, false],
    [0, 'invalid_response', false, false],
  ])('%i %s: gone %s, denied %s', (status, code, gone, denied) => {
    expect(isGone({ status, code })).toBe(gone);
    expect(isDenied({ status, code })).toBe(denied);
  });
});
