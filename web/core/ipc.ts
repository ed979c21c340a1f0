// The page's only road to the native side.
//
// Bridge contract (the shell injects the shim at document start; see README-bridge.md):
//   window.tolviDesktop(args) posts `args` ({request}) to the script message handler
//   "desktop" and returns a promise that
//     - resolves with the reply's JSON value (undefined when the reply was dropped),
//     - rejects with the error object {status, code} of a failed operation,
//     - rejects with the command layer's argument-error text for a malformed request.

export interface ErrorValue {
  readonly status: number;
  readonly code: string;
}

export type DesktopRequest = { readonly op: string; readonly [member: string]: unknown };

// Generic so that request interfaces without an index signature are accepted too.
export type DesktopCall = <R extends { readonly op: string }>(request: R) => Promise<unknown>;

interface DesktopBridgeArgs {
  readonly request: { readonly op: string };
}

declare global {
  interface Window {
    tolviDesktop?: (args: DesktopBridgeArgs) => Promise<unknown>;
  }
}

export const invokeDesktop: DesktopCall = (request) => {
  const bridge = typeof window === 'undefined' ? undefined : window.tolviDesktop;
  if (typeof bridge !== 'function') {
    return Promise.reject(new Error('desktop bridge unavailable'));
  }
  try {
    return Promise.resolve(bridge({ request }));
  } catch (error) {
    return Promise.reject(error);
  }
};

export function ipcError(failure: unknown): ErrorValue {
  if (typeof failure === 'object' && failure !== null) {
    const { status, code } = failure as { status?: unknown; code?: unknown };
    if (typeof status === 'number' && typeof code === 'string') return { status, code };
  }
  return { status: 0, code: 'ipc_unavailable' };
}

const notGoneCodes = new Set(['untrusted_daemon_peer', 'agent_not_managed', 'cache_miss']);

export function isGone(error: ErrorValue): boolean {
  return (
    (error.status === 403 || error.status === 404 || error.status === 410) &&
    !notGoneCodes.has(error.code)
  );
}

export function isDenied(error: ErrorValue): boolean {
  return (
    (error.status === 403 && (error.code === 'forbidden' || error.code === 'insufficient_scope')) ||
    (error.status === 404 && error.code === 'not_found')
  );
}
