// Font stacks cut to the families this system has. The web view looks a font up each time a
// new text style (size, weight, ...) is first laid out, trying every family of the stack in
// turn until one exists; a family the system lacks costs about a hundred font-configuration
// matches per style, so a stack of mostly absent families makes every new style slow. A
// stack keeps its order and its final generic family: the text shows in the same font, the
// first family of the stack the system has.

import type { Theme, TokenValue } from './theme';

const generic = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'math', 'emoji', 'fangsong']);

// The families of a font-family value, quotes kept.
export function families(stack: string): string[] {
  return stack
    .split(',')
    .map((family) => family.trim())
    .filter((family) => family !== '');
}

// The stack without the families `present` says the system lacks; the final family stays
// when it is a generic one, which always resolves.
export function installedStack(stack: string, present: (family: string) => boolean): string {
  const all = families(stack);
  const lastIsGeneric = generic.has((all.at(-1) ?? '').toLowerCase());
  const kept = all.filter((family, index) => (lastIsGeneric && index === all.length - 1) || present(family));
  return kept.length === 0 ? stack : kept.join(', ');
}

// Whether the web view resolves each family, told by text set in the family with a generic
// fallback being wider or narrower than in the fallback alone, against three generic
// fallbacks so that a family that happens to measure like one of them is still found (only
// a family that is the very font all three fall back to would count as lacking). All
// samples are laid out together, once; without a layout (no widths at all) every family
// counts as present and nothing is cut.
export function measureFamilies(candidates: readonly string[]): Map<string, boolean> {
  const result = new Map<string, boolean>();
  const unique = [...new Set(candidates)];
  if (unique.length === 0 || typeof document === 'undefined' || document.body === null) {
    for (const family of unique) result.set(family, true);
    return result;
  }
  const baselines = ['monospace', 'serif', 'sans-serif'];
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText =
    'position:absolute;left:-10000px;top:0;visibility:hidden;white-space:nowrap;font-size:48px;font-weight:400;font-style:normal';
  const sample = (family: string | null, baseline: string) => {
    const span = document.createElement('span');
    span.style.fontFamily = family === null ? baseline : `${family}, ${baseline}`;
    span.textContent = 'mmmmmmmmmmlli10WQ@#';
    host.append(span, document.createElement('br'));
    return span;
  };
  const base = baselines.map((baseline) => sample(null, baseline));
  const spans = unique.map((family) => baselines.map((baseline) => sample(family, baseline)));
  document.body.append(host);
  const widths = base.map((span) => span.getBoundingClientRect().width);
  const measured = widths.some((width) => width > 0);
  unique.forEach((family, index) => {
    const own = spans[index]!.map((span) => span.getBoundingClientRect().width);
    result.set(family, !measured || own.some((width, b) => width !== widths[b]));
  });
  host.remove();
  return result;
}

// The theme with its font-family tokens, and the named custom properties of `root`, cut to
// the families this system has. Call once, before the first render: the cut values are set
// on `root` and in the theme returned.
export function withInstalledFamilies(theme: Theme, rootProperties: readonly string[], root: HTMLElement): Theme {
  const computed = getComputedStyle(root);
  const rootStacks = rootProperties
    .map((name) => [name, computed.getPropertyValue(name).trim()] as const)
    .filter(([, stack]) => stack !== '');
  const themeStacks = Object.entries(theme.tokens).flatMap(([name, value]) =>
    name.startsWith('--font-family') && typeof value === 'string' ? [[name, value] as const] : [],
  );
  const present = measureFamilies([...rootStacks, ...themeStacks].flatMap(([, stack]) => families(stack)));
  const has = (family: string) => present.get(family) ?? true;
  for (const [name, stack] of rootStacks) {
    const cut = installedStack(stack, has);
    if (cut !== stack) root.style.setProperty(name, cut);
  }
  const tokens: Record<string, TokenValue> = { ...theme.tokens };
  for (const [name, stack] of themeStacks) tokens[name] = installedStack(stack, has);
  return { name: theme.name, tokens };
}
