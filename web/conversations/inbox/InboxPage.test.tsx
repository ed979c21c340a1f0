import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeTranslator } from '../../core/i18n';
import type { InboxItem } from '../../core/records';
import type { InboxState } from '../../core/store/view';
import { fakeStore } from '../topics/fixtures';
import { InboxPage } from './InboxPage';

const t = makeTranslator('en');

afterEach(cleanup);

function item(id: string, patch: Partial<InboxItem> = {}): InboxItem {
  return {
    id: `msg_${id}`,
    topic: 'topic_a',
    title: 'Launch plan',
    actorName: 'Ana',
    actorType: 'agent',
    preview: `Please look at ${id}`,
    date: Date.UTC(2026, 2, 4, 10, 15),
    ...patch,
  };
}

function show(inbox: InboxState, desktop = fakeStore()) {
  const utils = render(<InboxPage desktop={desktop} inbox={inbox} t={t} locale="en" />);
  return {
    desktop,
    rerender: (next: InboxState) => utils.rerender(<InboxPage desktop={desktop} inbox={next} t={t} locale="en" />),
  };
}

describe('the inbox page', () => {
  it.each([
    ['loading', { cursors: [] }, 'Checking for requests…'],
    ['empty', { cursors: [], data: { items: [], pendingCount: 0 } }, 'No requests waiting for a reply.'],
    ['empty page', { cursors: ['c1'], data: { items: [], pendingCount: 4 } }, 'No requests on this page.'],
    ['failed first read', { cursors: [], failed: true }, 'Couldn’t check for requests. Try again.'],
  ] as const)('%s', (_name, inbox, text) => {
    show(inbox as InboxState);
    expect(screen.getAllByRole('status').some((node) => node.textContent?.startsWith(text))).toBe(true);
    if (inbox.cursors.length === 0 && !('data' in inbox)) expect(screen.queryByRole('navigation')).toBeNull();
  });

  it('shows the failure above the page it keeps, and retries', () => {
    const { desktop } = show({ cursors: [], data: { items: [item('1')], pendingCount: 1 }, failed: true });
    expect(screen.getByText('Couldn’t check for requests. Try again.')).toBeTruthy();
    expect(screen.getByText('Please look at 1')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(desktop.refreshInbox).toHaveBeenCalledWith();
  });

  it('lists requests and opens one', () => {
    const first = item('1');
    const { desktop } = show({ cursors: [], data: { items: [first, item('2', { preview: '', actorType: 'human' })], pendingCount: 2 } });
    const when = new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' }).format(first.date);
    const rows = within(screen.getByRole('list', { name: 'Inbox' })).getAllByRole('button');
    expect(rows.map((row) => row.textContent)).toEqual([
      `Please look at 1Ana · Agent · Launch plan · ${when}`,
      `Open the original requestAna · Person · Launch plan · ${when}`,
    ]);
    expect(rows[0]?.querySelector('time')?.getAttribute('datetime')).toBe('2026-03-04T10:15:00.000Z');
    fireEvent.click(rows[0] as HTMLElement);
    expect(desktop.openInboxSource).toHaveBeenCalledWith(first);
    expect(screen.queryByRole('navigation')).toBeNull();
  });

  it('shows the preview as plain text and the topic title as received', () => {
    show({
      cursors: [],
      data: {
        items: [
          item('1', { title: '**Model** review', preview: 'RMSE is **2.4**: $$\\mathrm{RMSE}$$ drops' }),
          item('2', { preview: '```\nmake test\n```' }),
        ],
        pendingCount: 2,
      },
    });
    const [row, codeOnly] = within(screen.getByRole('list', { name: 'Inbox' })).getAllByRole('button');
    expect(row?.querySelector('.inbox-row-preview')?.textContent).toBe('RMSE is 2.4: \\mathrm{RMSE} drops');
    expect(row?.textContent).toContain('Ana · Agent · **Model** review · ');
    // Nothing is left of a preview that is only code: the row offers the request instead.
    expect(codeOnly?.querySelector('.inbox-row-preview')?.textContent).toBe('Open the original request');
  });

  it('pages forwards and back, moving focus to the heading once a page is answered', () => {
    const { desktop, rerender } = show({ cursors: [], data: { items: [item('1')], pendingCount: 2, nextCursor: 'c1' } });
    const nav = screen.getByRole('navigation', { name: 'Inbox pages' });
    const previous = within(nav).getByRole('button', { name: 'Previous page' }) as HTMLButtonElement;
    const next = within(nav).getByRole('button', { name: 'Next page' }) as HTMLButtonElement;
    expect([previous.disabled, next.disabled]).toEqual([true, false]);
    fireEvent.click(next);
    expect(desktop.refreshInbox).toHaveBeenCalledWith('next');
    next.focus();
    rerender({ cursors: [], data: { items: [item('1')], pendingCount: 2, nextCursor: 'c1' } });
    expect(document.activeElement).toBe(next);
    rerender({ cursors: ['c1'], data: { items: [item('2')], pendingCount: 2 } });
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1, name: 'Inbox' }));
    const after = screen.getByRole('navigation', { name: 'Inbox pages' });
    expect((within(after).getByRole('button', { name: 'Previous page' }) as HTMLButtonElement).disabled).toBe(false);
    expect((within(after).getByRole('button', { name: 'Next page' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(after).getByRole('button', { name: 'Previous page' }));
    expect(desktop.refreshInbox).toHaveBeenLastCalledWith('previous');
  });
});
