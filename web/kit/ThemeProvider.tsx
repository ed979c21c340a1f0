import { useMemo, useSyncExternalStore, type CSSProperties, type ReactNode } from 'react';
import { resolveTokens, type ColorMode, type ColorScheme, type Theme } from './theme';

const darkQuery = '(prefers-color-scheme: dark)';

function media(): MediaQueryList | undefined {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(darkQuery)
    : undefined;
}

function subscribe(onChange: () => void): () => void {
  const list = media();
  list?.addEventListener('change', onChange);
  return () => list?.removeEventListener('change', onChange);
}

function systemScheme(): ColorScheme {
  return media()?.matches ? 'dark' : 'light';
}

// The platform's colour-scheme preference, followed as it changes.
export function useColorScheme(mode: ColorMode): ColorScheme {
  const system = useSyncExternalStore(subscribe, systemScheme, () => 'light' as const);
  return mode === 'system' ? system : mode;
}

export interface ThemeProviderProps {
  readonly theme: Theme;
  readonly mode?: ColorMode;
  readonly children?: ReactNode;
}

// Puts the theme's tokens for the current scheme on a wrapper. In mode "system" it marks
// nothing on the document root.
export function ThemeProvider({ theme, mode = 'system', children }: ThemeProviderProps) {
  const scheme = useColorScheme(mode);
  const style = useMemo(
    () => ({ ...resolveTokens(theme, scheme), colorScheme: scheme }) as CSSProperties,
    [theme, scheme],
  );
  return (
    <div className="kit-theme" data-kit-theme={theme.name} data-kit-scheme={scheme} style={style}>
      {children}
    </div>
  );
}
