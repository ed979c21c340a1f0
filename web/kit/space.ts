import type { CSSProperties } from 'react';

// Spacing is counted in steps of a quarter rem; layouts pass step counts as custom
// properties so that the app stylesheet can still override the layered rules.
export type Step = 0 | 0.5 | 1 | 1.5 | 2 | 3 | 4 | 5 | 6 | 8 | 10 | 12;

export function stepVars(vars: Readonly<Record<string, Step | undefined>>): CSSProperties {
  const style: Record<string, number> = {};
  for (const [name, value] of Object.entries(vars)) {
    if (value !== undefined) style[name] = value;
  }
  return style as CSSProperties;
}

export function classes(...names: ReadonlyArray<string | false | null | undefined>): string {
  return names.filter(Boolean).join(' ');
}
