// Checks of the page's look for both browser harnesses: the measuring functions run inside
// the page and are sent as source, so they refer to nothing outside themselves.
import { expect } from 'vitest';
import { accountReply, agentEntry, dmEntry, ME } from '../core/store/fakeDesktop';
import { ok, workspaceScript } from './harness';

// Two-letter initials, which the agent mark used to cover.
export const lookScript = workspaceScript({
  account: ok({ ...accountReply(), user: { display_name: 'Mira Lindqvist' } }),
  dms: ok({ items: [dmEntry(2, { other_display_name: 'Atlas', other_user_id: ME })], has_more: false }),
  devices: ok({
    items: [
      agentEntry(2, { name: 'Atlas', runtime: { status: 'online' } }),
      agentEntry(3, { name: 'Sentry', runtime: { status: 'offline' } }),
    ],
    has_more: false,
  }),
});

export interface MarkGeometry {
  readonly initials: string;
  readonly clearance: number;
  readonly overlap: number;
}

// For every avatar with an agent mark: how far the mark's disc stays from the initials'
// text box (negative when it covers them) and how far it reaches into the avatar's disc
// (positive while it sits on the avatar's edge rather than floating beside it).
export function markGeometry(): MarkGeometry[] {
  return [...document.querySelectorAll('.identity[data-presence]')].map((identity) => {
    const initials = identity.querySelector('.kit-avatar-initials') as HTMLElement;
    const range = document.createRange();
    range.selectNodeContents(initials);
    const text = range.getBoundingClientRect();
    const avatar = (identity.querySelector('.kit-avatar') as HTMLElement).getBoundingClientRect();
    const mark = (identity.querySelector('.agent-mark') as HTMLElement).getBoundingClientRect();
    const radius = mark.width / 2;
    const cx = mark.left + radius;
    const cy = mark.top + mark.height / 2;
    const dx = Math.max(text.left - cx, 0, cx - text.right);
    const dy = Math.max(text.top - cy, 0, cy - text.bottom);
    const centres = Math.hypot(cx - (avatar.left + avatar.width / 2), cy - (avatar.top + avatar.height / 2));
    return {
      initials: initials.textContent ?? '',
      clearance: Math.hypot(dx, dy) - radius,
      overlap: avatar.width / 2 + radius - centres,
    };
  });
}

// Every select of the page draws its own frame and arrow: a native control inside our
// border shows a second frame.
export function selectLooks(): { appearance: string; arrow: boolean }[] {
  return [...document.querySelectorAll('select')].map((select) => {
    const style = getComputedStyle(select);
    return { appearance: style.appearance, arrow: style.backgroundImage.includes('gradient') };
  });
}

export function expectClear(marks: readonly MarkGeometry[], initials: readonly string[]): void {
  expect(marks.map((mark) => mark.initials)).toEqual(initials);
  for (const mark of marks) {
    expect(mark.clearance).toBeGreaterThanOrEqual(0);
    expect(mark.overlap).toBeGreaterThan(0);
  }
}
