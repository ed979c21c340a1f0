import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tolviGraphite } from '../core/theme';
import { Avatar, Badge, Button, Heading, HStack, IconButton, ThemeProvider, TopNav, defineTheme, neutralTheme, resolveTokens } from '.';
import { initials } from './Avatar';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('buttons', () => {
  it('names an icon button by its label and shows the label as a tooltip on hover', () => {
    render(<IconButton label="Refresh" icon={<svg />} />);
    const button = screen.getByRole('button', { name: 'Refresh' });
    expect(button.getAttribute('type')).toBe('button');
    expect(screen.queryByRole('tooltip')).toBeNull();
    fireEvent.pointerEnter(button.parentElement as HTMLElement);
    expect(screen.getByRole('tooltip').textContent).toBe('Refresh');
    expect(button.parentElement?.getAttribute('aria-describedby')).toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('describes the control when the tooltip says more than the name', () => {
    render(<IconButton label="Refresh" tooltip="Refresh · Online" icon={<svg />} />);
    const anchor = screen.getByRole('button').parentElement as HTMLElement;
    const tooltip = document.getElementById(anchor.getAttribute('aria-describedby') ?? '');
    expect(tooltip?.textContent).toBe('Refresh · Online');
  });

  it('marks a busy button disabled and busy, and the current page', () => {
    const press = vi.fn();
    render(
      <>
        <Button loading onClick={press}>Save</Button>
        <Button current variant="ghost">Topics</Button>
      </>,
    );
    const busy = screen.getByRole('button', { name: 'Save' });
    expect(busy).toHaveProperty('disabled', true);
    expect(busy.getAttribute('aria-busy')).toBe('true');
    fireEvent.click(busy);
    expect(press).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Topics' }).getAttribute('aria-current')).toBe('page');
  });
});

describe('layout and text', () => {
  it('keeps the outline level apart from the look', () => {
    render(<Heading level={2} visualLevel={3}>Title</Heading>);
    const heading = screen.getByRole('heading', { level: 2, name: 'Title' });
    expect(heading.className).toContain('kit-heading-3');
  });

  it('passes spacing steps as custom properties', () => {
    render(<HStack gap={2} padding={3} data-testid="row" />);
    const row = screen.getByTestId('row');
    expect(row.style.getPropertyValue('--kit-gap')).toBe('2');
    expect(row.style.getPropertyValue('--kit-pad-inline')).toBe('3');
  });

  it('makes the top navigation a named landmark', () => {
    render(<TopNav label="Workspace navigation" start={<Badge>3</Badge>} />);
    expect(screen.getByRole('navigation', { name: 'Workspace navigation' }).textContent).toBe('3');
  });
});

describe('Avatar', () => {
  it('shows initials without a picture and after the picture fails', () => {
    const { container, rerender } = render(<Avatar name="Ada Lovelace" />);
    expect(screen.getByRole('img', { name: 'Ada Lovelace' }).textContent).toBe('AL');
    rerender(<Avatar name="Ada Lovelace" src="https://avatars.githubusercontent.com/u/1" />);
    const picture = container.querySelector('img') as HTMLImageElement;
    expect(picture.getAttribute('alt')).toBe('');
    fireEvent.error(picture);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('AL');
  });

  it.each([
    ['Ada Lovelace', 'AL'],
    ['ada', 'A'],
    ['Person 191', 'P'],
    ['191 Person', 'P'],
    ['Person 8 Alexandria de la Fontaine', 'PF'],
    ['Agent 7 (ops)', 'A'],
    ['@ops-bot', 'O'],
    ['李雷', '李'],
    ['  Émile   Zola  ', 'ÉZ'],
    ['42', '4'],
    ['', ''],
  ])('takes the initials of %j from letters: %j', (name, shown) => {
    expect(initials(name)).toBe(shown);
  });

  it('is hidden when decorative', () => {
    render(<Avatar name="Ada" decorative />);
    expect(screen.queryByRole('img')).toBeNull();
  });
});

describe('themes', () => {
  it('extends the base theme and resolves light and dark values', () => {
    const theme = defineTheme('test-extension', 'neutral', { '--color-accent': { light: 'red', dark: 'blue' } });
    expect(resolveTokens(theme, 'light')['--color-accent']).toBe('red');
    expect(resolveTokens(theme, 'dark')['--color-accent']).toBe('blue');
    expect(resolveTokens(theme, 'dark')['--color-border']).toBe(resolveTokens(neutralTheme, 'dark')['--color-border']);
    expect(() => defineTheme('x', 'missing', {})).toThrow();
  });

  it('follows the platform colour scheme in mode "system"', () => {
    let dark = false;
    const listeners = new Set<() => void>();
    vi.stubGlobal('matchMedia', (query: string) => ({
      get matches() {
        return query.includes('dark') && dark;
      },
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    }));
    const { container } = render(<ThemeProvider theme={tolviGraphite} mode="system" />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.style.getPropertyValue('--color-background-surface')).toBe('oklch(1 0 0)');
    act(() => {
      dark = true;
      for (const listener of listeners) listener();
    });
    expect(root.dataset.kitScheme).toBe('dark');
    expect(root.style.getPropertyValue('--color-background-surface')).toBe('oklch(0.205 0 0)');
    expect(root.style.getPropertyValue('--radius-element')).toBe('0.625rem');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });
});

function stripComments(css: string): string {
  return css.replace(/\/\*[\s\S]*?\*\//g, '');
}

describe('stylesheets', () => {
  const root = join(import.meta.dirname, '..');

  it('keeps every kit rule inside the "kit" layer', () => {
    const css = stripComments(readFileSync(join(root, 'kit', 'kit.css'), 'utf8')).trim();
    expect(css.startsWith('@layer kit {')).toBe(true);
    let depth = 0;
    for (let i = 0; i < css.length; i += 1) {
      if (css[i] === '{') depth += 1;
      if (css[i] === '}') {
        depth -= 1;
        if (depth === 0) expect(css.slice(i + 1).trim()).toBe('');
      }
    }
  });

  it('opens the app stylesheet with 54 custom properties, unlayered, with dark values for the colours', () => {
    const css = stripComments(readFileSync(join(root, 'styles', 'app.css'), 'utf8'));
    expect(css).not.toContain('@layer');
    const rootBlock = /:root\s*\{([^}]*)\}/.exec(css)?.[1] ?? '';
    const declared = [...rootBlock.matchAll(/(--tolvi-[a-z0-9-]+)\s*:/g)].map((m) => m[1]);
    expect(new Set(declared).size).toBe(54);
    const media = /@media \(prefers-color-scheme: dark\)\s*\{\s*:root:not\(\[data-theme="light"\]\)\s*\{([^}]*)\}/.exec(css)?.[1] ?? '';
    const forced = /:root\[data-theme="dark"\]\s*\{([^}]*)\}/.exec(css)?.[1] ?? '';
    expect(media.trim()).not.toBe('');
    expect(media.replace(/\s+/g, ' ')).toBe(forced.replace(/\s+/g, ' '));
    const dark = [...media.matchAll(/(--tolvi-[a-z0-9-]+)\s*:/g)].map((m) => m[1]);
    for (const name of dark) expect(declared).toContain(name);
    for (const name of ['--tolvi-surface', '--tolvi-ink', '--tolvi-attention', '--tolvi-shadow-card', '--tolvi-shadow-card-edge']) expect(dark).toContain(name);
    for (const name of ['--tolvi-font-sans', '--tolvi-radius-md', '--tolvi-ease']) expect(dark).not.toContain(name);
  });
});
