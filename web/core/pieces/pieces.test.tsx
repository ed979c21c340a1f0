import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator } from '../i18n';
import { readRoom, type AgentRecord } from '../records';
import { dmEntry, topicEntry } from '../store/fakeDesktop';
import {
  ActionButton,
  authorizationState,
  BrandMark,
  copyText,
  effectivePresence,
  presenceInView,
  EmptyPane,
  Identity,
  roomTitle,
  roomTitleTip,
  RowButton,
  StatusNotice,
  UnreadBadge,
} from '.';

const t = makeTranslator('en');
const zh = makeTranslator('zh-CN');

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('ActionButton', () => {
  const looks = [
    { props: {}, variant: 'ghost' },
    { props: { primary: true }, variant: 'primary' },
    { props: { destructive: true }, variant: 'destructive' },
    { props: { primary: true, destructive: true }, variant: 'destructive' },
  ];
  it.each(looks)('takes the $variant look', ({ props, variant }) => {
    render(<ActionButton label="Save" icon={<svg />} labeled {...props} />);
    const button = screen.getByRole('button', { name: 'Save' });
    expect(button.className).toContain(`kit-button-${variant}`);
    expect(button.className).toContain('kit-button-md');
  });

  it('shows the label as text when labeled, else as the name and tooltip of an icon button', () => {
    render(
      <>
        <ActionButton label="Copy device code" icon={<svg />} labeled />
        <ActionButton label="Refresh" icon={<svg />} />
      </>,
    );
    expect(screen.getByRole('button', { name: 'Copy device code' }).textContent).toBe('Copy device code');
    const icon = screen.getByRole('button', { name: 'Refresh' });
    expect(icon.textContent).toBe('');
    fireEvent.pointerEnter(icon.parentElement as HTMLElement);
    expect(screen.getByRole('tooltip').textContent).toBe('Refresh');
  });

  it('passes busy, disabled, current and the press on', () => {
    const press = vi.fn();
    render(
      <>
        <ActionButton label="Busy" icon={<svg />} labeled busy onClick={press} />
        <ActionButton label="Off" icon={<svg />} disabled onClick={press} />
        <ActionButton label="Here" icon={<svg />} labeled current onClick={press} type="submit" />
      </>,
    );
    const busy = screen.getByRole('button', { name: 'Busy' });
    expect(busy.getAttribute('aria-busy')).toBe('true');
    expect(busy).toHaveProperty('disabled', true);
    fireEvent.click(busy);
    fireEvent.click(screen.getByRole('button', { name: 'Off' }));
    expect(press).not.toHaveBeenCalled();
    const here = screen.getByRole('button', { name: 'Here' });
    expect(here.getAttribute('aria-current')).toBe('page');
    expect(here.getAttribute('type')).toBe('submit');
    fireEvent.click(here);
    expect(press).toHaveBeenCalledTimes(1);
  });
});

describe('BrandMark', () => {
  it('is a decorative 24 × 24 glyph of three paths in the text colour, the first faded', () => {
    const { container } = render(<BrandMark className="mark" />);
    const svg = container.querySelector('svg') as SVGSVGElement;
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('fill')).toBe('currentColor');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('focusable')).toBe('false');
    expect(svg.getAttribute('class')).toBe('mark');
    const paths = svg.querySelectorAll('path');
    expect(paths).toHaveLength(3);
    expect(paths[0]?.getAttribute('opacity')).toBe('0.54');
    expect(paths[1]?.getAttribute('opacity')).toBeNull();
  });
});

describe('RowButton', () => {
  it.each([
    [false, '3'],
    [true, '2'],
  ])('spans the row as a plain button (compact %s: steps %s)', (compact, step) => {
    const press = vi.fn();
    render(
      <RowButton compact={compact} onClick={press} aria-label="Open topic">
        Topic
      </RowButton>,
    );
    const button = screen.getByRole('button', { name: 'Open topic' });
    expect(button.getAttribute('type')).toBe('button');
    expect(button.className).toBe('row-control');
    const stack = button.firstElementChild as HTMLElement;
    expect(stack.tagName).toBe('SPAN');
    expect(stack.style.getPropertyValue('--kit-gap')).toBe(step);
    expect(stack.style.getPropertyValue('--kit-pad-inline')).toBe(step);
    fireEvent.click(button);
    expect(press).toHaveBeenCalledTimes(1);
  });
});

describe('Identity', () => {
  it('without a presence is just the avatar: no role, no label, no agent mark', () => {
    const { container } = render(<Identity name="Ada Lovelace" t={t} />);
    const identity = container.querySelector('.identity') as HTMLElement;
    expect(identity.getAttribute('role')).toBeNull();
    expect(identity.getAttribute('aria-label')).toBeNull();
    expect(identity.hasAttribute('data-presence')).toBe(false);
    expect(container.querySelector('.agent-mark')).toBeNull();
    expect(screen.getByRole('img', { name: 'Ada Lovelace' }).textContent).toBe('AL');
  });

  it.each([
    ['online', 'Online', '在线'],
    ['offline', 'Offline', '离线'],
    ['unknown', 'Unknown', '未确认'],
  ] as const)('names an agent with its presence (%s)', (presence, english, chinese) => {
    const { container, rerender } = render(<Identity name="Scout" presence={presence} t={t} />);
    const identity = screen.getByRole('img', { name: `Scout · ${english}` });
    expect(identity.getAttribute('data-presence')).toBe(presence);
    const mark = container.querySelector('.agent-mark') as HTMLElement;
    fireEvent.pointerEnter(mark.parentElement as HTMLElement);
    expect(within(identity).getByRole('tooltip', { hidden: true }).textContent).toBe(english);
    rerender(<Identity name="Scout" presence={presence} t={zh} />);
    expect(screen.getByRole('img', { name: `Scout · ${chinese}` })).toBeTruthy();
  });
});

describe('UnreadBadge', () => {
  it.each([0, -3, Number.NaN])('renders nothing for %s', (count) => {
    const { container } = render(<UnreadBadge count={count} t={t} />);
    expect(container.innerHTML).toBe('');
  });

  it.each([
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [12345, '99+'],
  ])('shows %s as "%s" and keeps the exact count in its label', (count, shown) => {
    const { container } = render(<UnreadBadge count={count} t={t} />);
    const badge = screen.getByRole('img', { name: `${count} unread` });
    expect(badge.className).toBe('unread');
    expect(badge.textContent).toBe(shown);
    fireEvent.pointerEnter(badge.parentElement as HTMLElement);
    expect(within(container).getByRole('tooltip').textContent).toBe(`${count} unread`);
  });

  it('is labelled in the chosen language', () => {
    render(<UnreadBadge count={3} t={zh} />);
    expect(screen.getByRole('img', { name: '3 条未读' })).toBeTruthy();
  });
});

describe('EmptyPane', () => {
  it('shows a level-2 heading in the third look, the description and the actions', () => {
    render(
      <EmptyPane title="No topics yet." description="Start one from the web.">
        <button type="button">Retry</button>
      </EmptyPane>,
    );
    const heading = screen.getByRole('heading', { level: 2, name: 'No topics yet.' });
    expect(heading.className).toContain('kit-heading-3');
    const pane = heading.closest('section') as HTMLElement;
    expect(pane.className).toContain('empty-pane');
    expect(within(pane).getByText('Start one from the web.').tagName).toBe('P');
    expect(within(pane).getByRole('button', { name: 'Retry' })).toBeTruthy();
  });

  it('leaves out a missing description', () => {
    const { container } = render(<EmptyPane title="Contacts" />);
    expect(container.querySelector('p')).toBeNull();
  });
});

describe('StatusNotice', () => {
  it.each([
    ['empty text', ''],
    ['nothing', undefined],
    ['null', null],
    ['false', false],
  ])('renders nothing for %s', (_, children) => {
    const { container } = render(<StatusNotice>{children}</StatusNotice>);
    expect(container.innerHTML).toBe('');
  });

  it('shows a text as a status paragraph', () => {
    render(<StatusNotice>Copied.</StatusNotice>);
    const status = screen.getByRole('status');
    expect(status.tagName).toBe('P');
    expect(status.className).toContain('notice');
    expect(status.textContent).toBe('Copied.');
  });
});

function agent(patch: Partial<AgentRecord> = {}): AgentRecord {
  return {
    id: 'agtc_1',
    name: 'Scout',
    description: '',
    presence: 'online',
    expires: 2_000,
    revoked: false,
    hidden: false,
    ...patch,
  };
}

describe('agent state', () => {
  const now = 1_000;
  it.each([
    ['revoked, even with a later expiry', agent({ revoked: true, expires: 5_000 }), 'revoked', 'offline'],
    ['expired exactly now', agent({ expires: now }), 'expired', 'offline'],
    ['expired before now', agent({ expires: now - 1 }), 'expired', 'offline'],
    ['active and online', agent({ expires: now + 1 }), 'active', 'online'],
    ['active and offline', agent({ presence: 'offline' }), 'active', 'offline'],
    ['active with unknown presence', agent({ presence: 'unknown' }), 'active', 'unknown'],
    ['of unknown expiry', agent({ expires: Number.NaN }), 'unknown', 'unknown'],
  ] as const)('%s', (_, record, state, presence) => {
    expect(authorizationState(record, now)).toBe(state);
    expect(effectivePresence(record, 'unknown', now)).toBe(presence);
  });

  it('falls back without a record', () => {
    expect(effectivePresence(undefined)).toBe('unknown');
    expect(effectivePresence(undefined, 'offline')).toBe('offline');
  });

  const online = { synced: true, inbox: { cursors: [] } };
  const unreachable = { synced: false, inbox: { cursors: [], failed: true as const } };
  it.each([
    ['online, an agent reporting online', online, agent({ expires: now + 1 }), 'online'],
    ['unreachable, an agent that last reported online', unreachable, agent({ expires: now + 1 }), 'unknown'],
    ['unreachable, an agent that last reported offline', unreachable, agent({ presence: 'offline' }), 'offline'],
    ['unreachable, a revoked agent', unreachable, agent({ revoked: true }), 'offline'],
    ['unreachable, a room that said online without a record', unreachable, undefined, 'unknown'],
  ] as const)('in a view %s', (_, view, record, presence) => {
    expect(presenceInView(view, record, 'online', now)).toBe(presence);
  });
});

describe('roomTitle', () => {
  it('names a system room in the chosen language and any other room by its name', () => {
    const topic = readRoom('topic', topicEntry(1, { title: 'Launch plan' }));
    const system = readRoom('dm', dmEntry(2, { other_agent_id: null, other_display_name: 'Notices', is_system: true }));
    expect(topic && roomTitle(topic, t)).toBe('Launch plan');
    expect(system?.system).toBe(true);
    expect(system && roomTitle(system, t)).toBe('System messages');
    expect(system && roomTitle(system, zh)).toBe('系统消息');
  });

  const word = 'planning ';
  const long166 = `${word.repeat(18)}ahead!`.slice(0, 166);
  const long = 'x'.repeat(2100);
  it.each([
    ['a title that fits', 'Launch plan', 'Launch plan', 'Launch plan'],
    ['exactly 160 code points', 'a'.repeat(160), 'a'.repeat(160), 'a'.repeat(160)],
    ['166 characters', long166, `${long166.slice(0, 160)}…`, long166],
    ['161 astral code points', '𝔸'.repeat(161), `${'𝔸'.repeat(160)}…`, '𝔸'.repeat(161)],
    ['controls gone before counting', `${'b'.repeat(160)}\u0007`, 'b'.repeat(160), 'b'.repeat(160)],
    ['a tooltip bounded at 2,000', long, `${long.slice(0, 160)}…`, long.slice(0, 2000)],
  ])('%s: shown with an ellipsis when cut, whole in the tooltip', (_name, title, shown, tip) => {
    for (const room of [
      readRoom('topic', topicEntry(1, { title })),
      readRoom('dm', dmEntry(2, { other_display_name: title })),
    ]) {
      expect(room && roomTitle(room, t)).toBe(shown);
      expect(room && roomTitleTip(room, t)).toBe(tip);
    }
  });
});

describe('copyText', () => {
  it('writes to the clipboard and reports success', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    expect(await copyText('WDJB-MJHT')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('WDJB-MJHT');
  });

  it.each([
    ['a refused write', { clipboard: { writeText: vi.fn().mockRejectedValue(new Error('denied')) } }],
    ['a write that throws', { clipboard: { writeText: () => { throw new Error('no focus'); } } }],
    ['no clipboard', {}],
  ])('reports false for %s', async (_, navigator) => {
    vi.stubGlobal('navigator', navigator);
    expect(await copyText('code')).toBe(false);
  });
});
