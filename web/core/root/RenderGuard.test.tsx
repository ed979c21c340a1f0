import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { localeStorageKey } from '../i18n';
import { RenderGuard } from './RenderGuard';

function Broken(): never {
  throw new Error('render failed');
}

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  vi.restoreAllMocks();
});

describe('RenderGuard', () => {
  it('shows its children while they render', () => {
    render(
      <RenderGuard reload={() => undefined}>
        <p>workspace</p>
      </RenderGuard>,
    );
    screen.getByText('workspace');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['en', 'This page stopped working', 'Reload'],
    ['zh-CN', '此页面出现故障', '重新加载'],
  ])('after a render error in %s shows a message and reloads on request', (locale, heading, action) => {
    window.localStorage.setItem(localeStorageKey, locale);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const reload = vi.fn();
    render(
      <RenderGuard reload={reload}>
        <Broken />
      </RenderGuard>,
    );
    const alert = screen.getByRole('alert');
    expect(alert.querySelector('h1')?.textContent).toBe(heading);
    fireEvent.click(screen.getByRole('button', { name: action }));
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
