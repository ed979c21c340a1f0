// Builds the page into a temporary directory and serves it on a loopback port for the
// browser tests; the build under web/dist is left alone. Where a browser cannot run a
// script before the page's own, the served page starts with the scripted bridge, which
// reads its script from session storage.
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';
import { installFakeBridge } from './fakeBridge';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
  }
}

const types: Readonly<Record<string, string>> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export const scriptStorageKey = 'tolvi-test-script';

// Installs the bridge only when a test left a script: the page can be opened without it.
const bridgeLoader = `{
  const script = sessionStorage.getItem(${JSON.stringify(scriptStorageKey)});
  if (script !== null) (${installFakeBridge.toString()})(JSON.parse(script));
}
`;

// A test may have the server refuse the files whose path starts with a prefix, as a page
// meets a chunk that cannot be loaded: "/__refuse?prefix=P" sets it, "/__refuse" clears it.
export const refusePath = '/__refuse';

function serve(root: string, withLoader: boolean): Server {
  let refused: string | null = null;
  return createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost');
    const path = decodeURIComponent(url.pathname);
    if (withLoader && path === refusePath) {
      refused = url.searchParams.get('prefix');
      response.writeHead(204).end();
      return;
    }
    if (refused !== null && path.startsWith(refused)) {
      response.writeHead(404).end();
      return;
    }
    if (withLoader && path === '/__bridge.js') {
      response.writeHead(200, { 'content-type': types['.js'] as string, 'cache-control': 'no-store' }).end(bridgeLoader);
      return;
    }
    if (withLoader && path === '/__blank') {
      response.writeHead(200, { 'content-type': types['.html'] as string }).end('<!doctype html><title>blank</title>');
      return;
    }
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      const body = readFileSync(file);
      if (withLoader && extname(file) === '.html') {
        response.end(body.toString('utf8').replace('<head>', '<head><script src="/__bridge.js"></script>'));
      } else {
        response.end(body);
      }
    } catch {
      response.writeHead(404).end();
    }
  });
}

export interface ServedPage {
  readonly baseUrl: string;
  close(): Promise<void>;
}

export async function buildAndServe(withLoader: boolean): Promise<ServedPage> {
  const webRoot = join(import.meta.dirname, '..');
  const outDir = mkdtempSync(join(tmpdir(), 'tolvi-web-e2e-'));
  await build({
    root: webRoot,
    configFile: join(webRoot, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true },
  });
  const server = serve(outDir, withLoader);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    async close() {
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

export default async function setup(project: TestProject) {
  const page = await buildAndServe(false);
  project.provide('baseUrl', page.baseUrl);
  return () => page.close();
}
