// A small W3C WebDriver client for WebKitWebDriver: sessions, navigation, scripts, element
// clicks and keys, screenshots.

// The browser window's size for every test that does not change it.
export const viewport = { width: 1180, height: 760 };

export const elementKey = 'element-6066-11e4-a52e-4f735466cecf';

export interface ElementRef {
  readonly [elementKey]: string;
}

export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

async function send(url: string, method: string, body?: unknown): Promise<unknown> {
  const response = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json; charset=utf-8' },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  const reply = (await response.json()) as { value?: unknown };
  const value = reply.value as { error?: string; message?: string } | null | undefined;
  if (!response.ok || (value !== null && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(value?.error ?? String(response.status), value?.message ?? '');
  }
  return reply.value;
}

export async function newSession(driverUrl: string, capabilities: Record<string, unknown>): Promise<string> {
  const value = (await send(`${driverUrl}/session`, 'POST', { capabilities: { alwaysMatch: capabilities } })) as {
    sessionId: string;
  };
  return value.sessionId;
}

export async function endSession(driverUrl: string, session: string): Promise<void> {
  await send(`${driverUrl}/session/${session}`, 'DELETE');
}

export class Session {
  private readonly base: string;

  constructor(driverUrl: string, session: string) {
    this.base = `${driverUrl}/session/${session}`;
  }

  call(method: string, path: string, body?: unknown): Promise<unknown> {
    return send(`${this.base}${path}`, method, body);
  }

  async navigate(url: string): Promise<void> {
    await this.call('POST', '/url', { url });
  }

  async setWindowSize(width: number, height: number): Promise<void> {
    await this.call('POST', '/window/rect', { width, height });
  }

  // Runs a function in the page; its source is sent, so it must not refer to anything
  // outside itself. Elements come back as references.
  async run<Result, Args extends unknown[]>(fn: (...args: Args) => Result, ...args: Args): Promise<Awaited<Result>> {
    const script = `return (${fn.toString()}).apply(null, arguments);`;
    return (await this.call('POST', '/execute/sync', { script, args })) as Awaited<Result>;
  }

  async click(element: ElementRef): Promise<void> {
    await this.call('POST', `/element/${element[elementKey]}/click`, {});
  }

  async type(element: ElementRef, text: string): Promise<void> {
    await this.call('POST', `/element/${element[elementKey]}/value`, { text });
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.call('GET', '/screenshot')) as string, 'base64');
  }
}
