// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build, type Rollup } from 'vite';

const webRoot = join(import.meta.dirname, '..');
let outDir = '';
let chunks: Rollup.OutputChunk[] = [];

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'tolvi-web-build-'));
  const result = await build({
    root: webRoot,
    configFile: join(webRoot, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  chunks = outputs.flatMap((output) => output.output.filter((item): item is Rollup.OutputChunk => item.type === 'chunk'));
}, 120000);

afterAll(() => {
  if (outDir !== '') rmSync(outDir, { recursive: true, force: true });
});

function scriptsOf(html: string): string[] {
  return [...html.matchAll(/<script\b[^>]*>[\s\S]*?<\/script>/gi)].map((match) => match[0]);
}

describe('the embedded build', () => {
  it('has one HTML page whose scripts are all external modules', () => {
    const top = readdirSync(outDir);
    expect(top.filter((name) => name.endsWith('.html'))).toEqual(['index.html']);
    for (const source of [readFileSync(join(webRoot, 'index.html'), 'utf8'), readFileSync(join(outDir, 'index.html'), 'utf8')]) {
      const scripts = scriptsOf(source);
      expect(scripts.length).toBeGreaterThan(0);
      for (const script of scripts) {
        expect(script).toMatch(/^<script type="module" [^>]*src="[^"]+"[^>]*><\/script>$/);
      }
      expect(source).not.toMatch(/\son[a-z]+\s*=/i);
      expect(source).toContain('<div id="root"></div>');
    }
  });

  it('emits the main module and its one stylesheet under /assets, all referenced files present', () => {
    const html = readFileSync(join(outDir, 'index.html'), 'utf8');
    const assets = readdirSync(join(outDir, 'assets'));
    const linked = [...html.matchAll(/<link rel="stylesheet"[^>]*href="\/assets\/([^"]+)"/g)].map((match) => match[1]);
    expect(linked).toHaveLength(1);
    expect(linked[0]).toMatch(/^index-[\w-]+\.css$/);
    const main = /<script type="module" crossorigin src="\/assets\/(index-[\w-]+\.js)"><\/script>/.exec(html)?.[1];
    expect(main).toBeDefined();
    for (const [, path] of html.matchAll(/(?:src|href)="\/([^"]+)"/g)) {
      expect(assets.map((name) => `assets/${name}`)).toContain(path);
    }
  });

  // The sign-in screen shows no math: the math rules and fonts come with the lazily loaded math code.
  it('keeps the math rules and @font-face out of the entry stylesheet, with the math chunk', () => {
    const html = readFileSync(join(outDir, 'index.html'), 'utf8');
    const assets = readdirSync(join(outDir, 'assets'));
    const entryCss = /href="\/assets\/(index-[\w-]+\.css)"/.exec(html)?.[1] as string;
    const entry = readFileSync(join(outDir, 'assets', entryCss), 'utf8');
    expect(entry).not.toMatch(/\.katex\b/);
    expect(entry).not.toContain('@font-face');
    const math = assets.filter((name) => name.endsWith('.css') && readFileSync(join(outDir, 'assets', name), 'utf8').includes('.katex'));
    expect(math).toHaveLength(1);
    const mathCss = math[0] as string;
    expect(readFileSync(join(outDir, 'assets', mathCss), 'utf8')).toContain('@font-face');
    // Loaded before a lazily imported chunk runs, never by the page itself.
    const mainJs = /src="\/assets\/(index-[\w-]+\.js)"/.exec(html)?.[1] as string;
    expect(readFileSync(join(outDir, 'assets', mainJs), 'utf8')).toContain(`assets/${mathCss}`);
    expect(html).not.toContain(mathCss);
  });

  // The sign-in screen runs without the workspace: its store layers, toolbar and pages come in
  // a chunk the entry imports only when sign-in starts or a session is found.
  it('keeps the workspace out of the main module, loaded on demand', () => {
    const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
    const entry = chunks.find((chunk) => chunk.isEntry) as Rollup.OutputChunk;
    const upFront = new Set<string>();
    const visit = (name: string) => {
      if (upFront.has(name)) return;
      upFront.add(name);
      for (const next of byName.get(name)?.imports ?? []) visit(next);
    };
    visit(entry.fileName);
    const modules = [...upFront].flatMap((name) => byName.get(name)?.moduleIds ?? []).map((id) => relative(webRoot, id));
    expect(modules).toContain('core/session/SignInScreen.tsx');
    expect(modules).toContain('core/store/sessionStore.ts');
    for (const workspaceOnly of [
      'core/store/DesktopStore.ts',
      'core/store/syncStore.ts',
      'core/store/rosterStore.ts',
      'core/store/conversationStore.ts',
      'core/store/inboxStore.ts',
      'core/store/roomReader.ts',
      'core/records/room.ts',
      'core/records/inbox.ts',
      'core/root/Toolbar.tsx',
      'core/root/WorkspacePage.tsx',
      'home/Dashboard.tsx',
    ]) {
      expect(modules, workspaceOnly).not.toContain(workspaceOnly);
    }
    const workspace = chunks.find((chunk) => chunk.moduleIds.some((id) => id.endsWith('core/root/workspace.tsx')));
    expect(workspace).toBeDefined();
    expect(entry.dynamicImports).toContain(workspace?.fileName);
  });

  // Served from the program's own scheme, a preloaded module is fetched again when it is
  // imported: a lazily loaded chunk brings its stylesheets first, and its scripts only once.
  it('preloads the stylesheets of a lazily loaded chunk, not its scripts', () => {
    const entry = chunks.find((chunk) => chunk.isEntry) as Rollup.OutputChunk;
    const preloaded = [...entry.code.matchAll(/"(assets\/[^"]+)"/g)].map((match) => match[1] as string);
    expect(preloaded.some((path) => /^assets\/controls-[\w-]+\.css$/.test(path))).toBe(true);
    expect(preloaded.filter((path) => path.endsWith('.js'))).toEqual([]);
  });

  // English is bundled; the Chinese texts come in a chunk of their own when chosen.
  it('carries one language in the main module', () => {
    const html = readFileSync(join(outDir, 'index.html'), 'utf8');
    const assets = readdirSync(join(outDir, 'assets'));
    const mainJs = readFileSync(join(outDir, 'assets', /src="\/assets\/(index-[\w-]+\.js)"/.exec(html)?.[1] as string), 'utf8');
    expect(mainJs).toContain('Sign in to TOLVI');
    expect(mainJs).not.toContain('条未读');
    // The workspace's English texts come with the workspace's code.
    expect(mainJs).not.toContain('Workspace navigation');
    const chinese = assets.filter((name) => name.endsWith('.js') && readFileSync(join(outDir, 'assets', name), 'utf8').includes('条未读'));
    expect(chinese).toHaveLength(1);
    expect(html).not.toContain(chinese[0] as string);
  });

  it('keeps the math fonts as files except the inlined KaTeX_Size3 woff2', () => {
    const assets = readdirSync(join(outDir, 'assets'));
    const fonts = assets.filter((name) => name.startsWith('KaTeX_'));
    const styles = assets.filter((name) => name.endsWith('.css')).map((name) => readFileSync(join(outDir, 'assets', name), 'utf8'));
    const css = styles.find((sheet) => sheet.includes('KaTeX_Main')) as string;
    expect(css).toBeDefined();
    expect(fonts).toHaveLength(59);
    expect(fonts.filter((name) => name.startsWith('KaTeX_Size3') && name.endsWith('.woff2'))).toEqual([]);
    expect(css).toMatch(/font-family:KaTeX_Size3;[^}]*url\(data:font\/woff2;base64,/);
  });
});

describe('math dependencies', () => {
  it('resolve one katex copy of 0.16.21 or later for every user', () => {
    const fromRoot = createRequire(join(webRoot, 'package.json'));
    const own = fromRoot.resolve('katex/package.json');
    for (const user of ['rehype-katex', 'micromark-extension-math']) {
      const fromUser = createRequire(join(webRoot, 'node_modules', user, 'package.json'));
      expect(fromUser.resolve('katex/package.json'), user).toBe(own);
    }
    const [major, minor, patch] = (JSON.parse(readFileSync(own, 'utf8')) as { version: string }).version.split('.').map(Number);
    expect([major, minor]).toEqual([0, 16]);
    expect(patch).toBeGreaterThanOrEqual(21);
  });
});

describe('the stylesheets', () => {
  // One page holds every sheet: a second definition of a name would silently replace the first.
  it('define the keyframes of every animation once', () => {
    const sheets = ['styles', 'kit'].flatMap((dir) =>
      readdirSync(join(webRoot, dir))
        .filter((name) => name.endsWith('.css'))
        .map((name) => readFileSync(join(webRoot, dir, name), 'utf8')),
    );
    const names = sheets.flatMap((css) => [...css.matchAll(/@keyframes\s+([\w-]+)/g)].map((match) => match[1]));
    expect(names).toContain('typing-dot');
    expect(names.filter((name, index) => names.indexOf(name) !== index)).toEqual([]);
  });
});
