import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

// The workspace's code cannot be fetched, as when its chunk is missing or the load fails.
vi.mock('./root/workspace', () => {
  throw new Error('chunk unavailable');
});

afterEach(() => {
  delete window.tolviDesktop;
  document.body.innerHTML = '';
});

describe('the page whose workspace code cannot load', () => {
  it('reports its document to the shell, then says so and offers a reload', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    window.history.replaceState(null, '', '/?tolvi_document=7');
    document.body.innerHTML = '<div id="root"></div>';
    const requests: { op: string; [member: string]: unknown }[] = [];
    window.tolviDesktop = async ({ request }) => {
      const call = request as { op: string };
      requests.push(call);
      if (call.op === 'session') return { revision: 'rev-1', signing_out: false, version: '0.2.67' };
      return null;
    };

    await import('./main');

    const alert = await screen.findByRole('alert', {}, { timeout: 5000 });
    expect(alert.querySelector('h1')?.textContent).toBe('This page stopped working');
    screen.getByRole('button', { name: 'Reload' });
    expect(requests[0]).toEqual({ op: 'shell_ready', document: '7', revision: null });
  });
});
