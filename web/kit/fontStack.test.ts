import { afterEach, describe, expect, it, vi } from 'vitest';
import { families, installedStack, withInstalledFamilies } from './fontStack';
import type { Theme } from './theme';

const specSans =
  "'PingFang SC', 'Hiragino Sans GB', 'Noto Sans SC', 'Microsoft YaHei', -apple-system, BlinkMacSystemFont, 'Segoe UI', ui-sans-serif, system-ui, sans-serif";

describe('installedStack', () => {
  const cases: [string, string, readonly string[], string][] = [
    ['keeps only the final generic family when no other is here', specSans, [], 'sans-serif'],
    ['keeps the families that are here, in their order and quoting', specSans, ["'Noto Sans SC'", 'system-ui'], "'Noto Sans SC', system-ui, sans-serif"],
    ['keeps a stack whose every family is here as it is', "'A B', C, monospace", ["'A B'", 'C'], "'A B', C, monospace"],
    ['measures a final family that is not generic like any other', "'A', 'B'", ["'A'"], "'A'"],
    ['leaves a stack alone rather than emptying it', "'A', 'B'", [], "'A', 'B'"],
    ['keeps a generic family that is not last only when it resolves', 'serif, monospace', [], 'monospace'],
  ];
  it.each(cases)('%s', (_, stack, here, expected) => {
    expect(installedStack(stack, (family) => here.includes(family))).toBe(expected);
  });

  it('reads the families of a value, quotes kept and spaces trimmed', () => {
    expect(families(" 'A B' ,C,  monospace ")).toEqual(["'A B'", 'C', 'monospace']);
  });
});

describe('withInstalledFamilies', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    document.documentElement.removeAttribute('style');
  });

  const theme: Theme = {
    name: 'test',
    tokens: {
      '--font-family-body': "'Here', 'Absent', sans-serif",
      '--font-family-code': "'Absent Mono', monospace",
      '--radius-inner': '0.25rem',
      '--color-text-primary': { light: '#000', dark: '#fff' },
    },
  };

  // A layout in which each generic family has its own width and a family counts as here when
  // it is named "Here": it then measures differently from every fallback.
  function fakeLayout() {
    const generic: Record<string, number> = { monospace: 50, serif: 60, 'sans-serif': 70 };
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const stack = families(this.style.fontFamily);
      const width = stack[0]?.replace(/['"]/g, '') === 'Here' ? 99 : (generic[stack.at(-1) ?? ''] ?? 0);
      return { width, height: 10, top: 0, left: 0, right: width, bottom: 10, x: 0, y: 0, toJSON: () => ({}) };
    });
  }

  it("cuts the theme's font-family tokens and the root's named stacks, and nothing else", () => {
    fakeLayout();
    const root = document.documentElement;
    root.style.setProperty('--app-font', "'Absent', 'Here', sans-serif");
    const cut = withInstalledFamilies(theme, ['--app-font', '--not-set'], root);
    expect(cut.tokens).toEqual({
      '--font-family-body': "'Here', sans-serif",
      '--font-family-code': 'monospace',
      '--radius-inner': '0.25rem',
      '--color-text-primary': { light: '#000', dark: '#fff' },
    });
    expect(root.style.getPropertyValue('--app-font')).toBe("'Here', sans-serif");
    expect(root.style.getPropertyValue('--not-set')).toBe('');
    // The samples it laid out are gone.
    expect(document.body.children).toHaveLength(0);
  });

  it('cuts nothing where nothing can be measured', () => {
    const root = document.documentElement;
    root.style.setProperty('--app-font', "'Absent', sans-serif");
    const cut = withInstalledFamilies(theme, ['--app-font'], root);
    expect(cut.tokens).toEqual(theme.tokens);
    expect(root.style.getPropertyValue('--app-font')).toBe("'Absent', sans-serif");
  });
});
