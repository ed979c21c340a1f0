// Themes: named token sets whose colour tokens carry a light and a dark value. A theme
// extends another; "neutral" is the default every theme starts from.

export type TokenValue = string | { readonly light: string; readonly dark: string };
export type Tokens = Readonly<Record<`--${string}`, TokenValue>>;
export type ColorScheme = 'light' | 'dark';
export type ColorMode = ColorScheme | 'system';

export interface Theme {
  readonly name: string;
  readonly tokens: Tokens;
}

const fontStack = "ui-sans-serif, system-ui, -apple-system, 'Segoe UI', sans-serif";

export const neutralTheme: Theme = {
  name: 'neutral',
  tokens: {
    '--font-family-body': fontStack,
    '--font-family-heading': fontStack,
    '--font-family-code': 'ui-monospace, Menlo, Consolas, monospace',
    '--radius-inner': '0.25rem',
    '--radius-element': '0.5rem',
    '--radius-container': '0.75rem',
    '--color-background-surface': { light: '#ffffff', dark: '#1f1f1f' },
    '--color-background-body': { light: '#fafafa', dark: '#1a1a1a' },
    '--color-background-card': { light: '#fdfdfd', dark: '#171717' },
    '--color-background-muted': { light: '#f4f4f4', dark: '#222222' },
    '--color-background-popover': { light: '#ffffff', dark: '#2a2a2a' },
    '--color-border': { light: '#e5e5e5', dark: '#333333' },
    '--color-border-emphasized': { light: '#d4d4d4', dark: '#4a4a4a' },
    '--color-border-error': { light: '#c81e1e', dark: '#f87171' },
    '--color-error': { light: '#c81e1e', dark: '#f87171' },
    '--color-error-muted': { light: '#fdecec', dark: '#3b1d1d' },
    '--color-text-primary': { light: '#171717', dark: '#fafafa' },
    '--color-text-secondary': { light: '#525252', dark: '#c4c4c4' },
    '--color-text-disabled': { light: '#737373', dark: '#a3a3a3' },
    '--color-text-accent': { light: '#262626', dark: '#e5e5e5' },
    '--color-text-error': { light: '#c81e1e', dark: '#f87171' },
    '--color-text-success': { light: '#15803d', dark: '#4ade80' },
    '--color-text-warning': { light: '#a16207', dark: '#facc15' },
    '--color-icon-primary': { light: '#171717', dark: '#fafafa' },
    '--color-icon-secondary': { light: '#525252', dark: '#c4c4c4' },
    '--color-icon-disabled': { light: '#737373', dark: '#a3a3a3' },
    '--color-icon-accent': { light: '#262626', dark: '#e5e5e5' },
    '--color-icon-error': { light: '#c81e1e', dark: '#f87171' },
    '--color-icon-success': { light: '#15803d', dark: '#4ade80' },
    '--color-icon-warning': { light: '#a16207', dark: '#facc15' },
    '--color-accent': { light: '#262626', dark: '#e5e5e5' },
    '--color-accent-muted': { light: '#f0f0f0', dark: '#333333' },
    '--color-on-accent': { light: '#fafafa', dark: '#262626' },
    '--color-success': { light: '#15803d', dark: '#4ade80' },
    '--color-success-muted': { light: '#ecfdf3', dark: '#17301f' },
    '--color-warning': { light: '#a16207', dark: '#facc15' },
    '--color-warning-muted': { light: '#fefbe8', dark: '#332a12' },
    '--focus-outline-color': { light: '#525252', dark: '#b5b5b5' },
  },
};

const registry = new Map<string, Theme>([[neutralTheme.name, neutralTheme]]);

// Defines a theme as the base theme's tokens overridden by the given ones.
export function defineTheme(name: string, base: string, tokens: Tokens): Theme {
  const parent = registry.get(base);
  if (parent === undefined) throw new Error(`unknown base theme ${base}`);
  const theme: Theme = { name, tokens: { ...parent.tokens, ...tokens } };
  registry.set(name, theme);
  return theme;
}

// The custom properties of a theme for one colour scheme.
export function resolveTokens(theme: Theme, scheme: ColorScheme): Record<string, string> {
  const result: Record<string, string> = {};
  for (const [name, value] of Object.entries(theme.tokens)) {
    result[name] = typeof value === 'string' ? value : value[scheme];
  }
  return result;
}
