// A scripted stand-in for the shell's `window.tolviDesktop`, installed before the page's
// own scripts run. It also lets a test hide and show the document, which a headless
// browser cannot do on its own, and keeps the browser's own focus events away from the
// page. Everything here runs inside the page, so the installer must not refer to anything
// outside itself.

export interface ErrorReply {
  readonly status: number;
  readonly code: string;
}

// One answer: a value, a rejection with an error, no answer at all (the call stays
// pending), or the answer for the value of one of the request's members. A list answers
// the calls in order and repeats its last entry.
export type Reply =
  | { readonly ok: unknown }
  | { readonly error: ErrorReply }
  | { readonly hold: true }
  | { readonly by: string; readonly answers: Readonly<Record<string, Reply>> };
export type Script = Readonly<Record<string, Reply | readonly Reply[]>>;

export interface DesktopRequest {
  readonly op: string;
  readonly [member: string]: unknown;
}

export interface FakeBridge {
  readonly calls: DesktopRequest[];
  reply(op: string, reply: Reply | readonly Reply[]): void;
  setHidden(hidden: boolean): void;
}

declare global {
  interface Window {
    __fake: FakeBridge;
  }
}

export function installFakeBridge(script: Script): void {
  const calls: DesktopRequest[] = [];
  const queues = new Map<string, Reply[]>();
  const reply = (op: string, answer: Reply | readonly Reply[]) => {
    queues.set(op, Array.isArray(answer) ? [...(answer as Reply[])] : [answer as Reply]);
  };
  for (const op of Object.keys(script)) reply(op, script[op] as Reply | Reply[]);

  // The browser focuses pages on its own schedule; only the focus events that a test
  // dispatches reach the page, so refresh counts are deterministic.
  window.addEventListener(
    'focus',
    (event) => {
      if (event.isTrusted && event.target === window) event.stopImmediatePropagation();
    },
    true,
  );

  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });

  const fake: FakeBridge = {
    calls,
    reply,
    setHidden(value: boolean) {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    },
  };
  Object.defineProperty(window, '__fake', { value: fake });
  Object.defineProperty(window, 'tolviDesktop', {
    value: (args: { request: DesktopRequest }) => {
      const request = JSON.parse(JSON.stringify(args.request)) as DesktopRequest;
      calls.push(request);
      const queue = queues.get(request.op);
      let answer = queue === undefined ? undefined : queue.length > 1 ? queue.shift() : queue[0];
      while (answer !== undefined && 'by' in answer) answer = answer.answers[String(request[answer.by])];
      if (answer === undefined) return Promise.reject({ status: 400, code: 'invalid_request' });
      if ('hold' in answer) return new Promise(() => undefined);
      if ('error' in answer) return Promise.reject(answer.error);
      return Promise.resolve(answer.ok);
    },
  });
}
