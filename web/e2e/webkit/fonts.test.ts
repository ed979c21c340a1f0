import { describe, expect, it } from 'vitest';
import { tolviGraphite } from '../../core/theme';
import { families } from '../../kit/fontStack';
import { workspaceScript } from '../harness';
import { browser, openPage, waitFor } from './page';

const session = browser();

const unquoted = (stack: string) => families(stack).map((family) => family.replace(/["']/g, ''));

// Whether `part` is `whole` with some families left out, the rest in order.
function leavesOut(part: string, whole: string): boolean {
  const all = unquoted(whole);
  let at = 0;
  return unquoted(part).every((family) => {
    at = all.indexOf(family, at) + 1;
    return at > 0;
  });
}

// The page's stacks as applied, and the samples whose width differs between an applied stack
// and the full one it comes from, across sizes, weights and scripts.
function appliedAgainstFull(full: { readonly sans: string; readonly mono: string }) {
  const theme = document.querySelector('.kit-theme') as HTMLElement;
  const read = (element: Element, name: string) => getComputedStyle(element).getPropertyValue(name).trim();
  const applied: Record<string, readonly [string, string]> = {
    '--font-family-body': [read(theme, '--font-family-body'), full.sans],
    '--font-family-heading': [read(theme, '--font-family-heading'), full.sans],
    '--font-family-code': [read(theme, '--font-family-code'), full.mono],
    '--tolvi-font-sans': [read(document.documentElement, '--tolvi-font-sans'), full.sans],
    '--tolvi-font-mono': [read(document.documentElement, '--tolvi-font-mono'), full.mono],
  };
  const span = document.createElement('span');
  span.style.whiteSpace = 'nowrap';
  span.textContent = 'Topics 1990 · Weekly sync — 你好 ✓ é';
  document.body.append(span);
  const width = (stack: string, size: number, weight: number) => {
    span.style.fontFamily = stack;
    span.style.fontSize = `${size}px`;
    span.style.fontWeight = String(weight);
    return span.getBoundingClientRect().width;
  };
  const differing: string[] = [];
  // A family the web view lacks sets the text as its fallback alone does, whichever it is.
  const absentKept: string[] = [];
  for (const [name, [stack]] of Object.entries(applied)) {
    const kept = stack.split(',').map((family) => family.trim());
    for (const family of kept.slice(0, -1)) {
      const lacking = ['monospace', 'serif', 'sans-serif'].every(
        (fallback) => width(`${family}, ${fallback}`, 16, 400) === width(fallback, 16, 400),
      );
      if (lacking) absentKept.push(`${name}: ${family}`);
    }
  }
  for (const [name, [stack, fullStack]] of Object.entries(applied)) {
    for (const size of [11, 13, 16, 22]) {
      for (const weight of [400, 500, 600, 700]) {
        if (width(stack, size, weight) !== width(fullStack, size, weight)) differing.push(`${name} ${size}px ${weight}`);
      }
    }
  }
  span.remove();
  return {
    applied: Object.entries(applied).map(([name, [stack]]): [string, string] => [name, stack]),
    differing,
    absentKept,
  };
}

describe('font stacks in WebKitGTK', () => {
  it('sets text in the font the full stacks give, the stacks cut to the families this system has', async () => {
    await openPage(session, workspaceScript());
    await waitFor(session, 'the workspace', () => document.querySelector('nav[aria-label="Workspace navigation"]'));
    const full = {
      sans: tolviGraphite.tokens['--font-family-body'] as string,
      mono: tolviGraphite.tokens['--font-family-code'] as string,
    };
    const { applied, differing, absentKept } = await session.run(appliedAgainstFull, full);
    expect(differing).toEqual([]);
    expect(absentKept).toEqual([]);
    for (const [name, stack] of applied) {
      const whole = name.includes('code') || name.includes('mono') ? full.mono : full.sans;
      expect(leavesOut(stack, whole), `${name}: ${stack}`).toBe(true);
      expect(unquoted(stack).at(-1), name).toBe(unquoted(whole).at(-1));
    }
  });
});
