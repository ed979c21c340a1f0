import { describe, expect, it } from 'vitest';
import { ids } from '../../core/store/fakeDesktop';
import { ok, REVISION, session as sessionReply } from '../harness';
import { homeScript } from '../homeScript';
import { viewport } from './driver';
import { browser, click, element, keepScreenshot, openPage, waitFor } from './page';

const session = browser();

function heading(name: string): boolean {
  return Array.from(document.querySelectorAll('h1, h2, h3')).some((element) => (element.textContent ?? '').trim() === name);
}

async function open(): Promise<void> {
  await openPage(session, homeScript);
  await waitFor(session, 'the dashboard', heading, 'Dashboard');
  await waitFor(session, 'the feed', () => document.querySelector('.feed-row'));
}

function dashboardBox() {
  const scroller = document.querySelector('.home-page') as HTMLElement;
  const column = document.querySelector('.home-column') as HTMLElement;
  const tracks = (selector: string) =>
    getComputedStyle(document.querySelector(selector) as HTMLElement).gridTemplateColumns.split(' ').length;
  return {
    overflow: getComputedStyle(scroller).overflowY,
    columnWidth: column.getBoundingClientRect().width,
    left: column.getBoundingClientRect().left,
    right: document.documentElement.clientWidth - column.getBoundingClientRect().right,
    tracks: tracks('.overview-grid'),
    strip: tracks('.overview-strip'),
    hiddenSub: getComputedStyle(document.querySelector('[data-cell="topics"] .overview-cell-sub') as HTMLElement).display,
  };
}

// How strongly a button's text stands out from a light surface: its darkness times the
// opacity it is drawn with.
function inkStrength(selector: string, name: string): number | null {
  const button = Array.from(document.querySelectorAll<HTMLButtonElement>(selector)).find(
    (element) => (element.getAttribute('aria-label') ?? element.textContent ?? '').trim() === name,
  );
  if (button === undefined) return null;
  const probe = document.createElement('span');
  probe.style.color = getComputedStyle(button).color;
  document.body.append(probe);
  const canvas = document.createElement('canvas').getContext('2d') as CanvasRenderingContext2D;
  canvas.fillStyle = getComputedStyle(probe).color;
  canvas.fillRect(0, 0, 1, 1);
  probe.remove();
  const [r, g, b] = Array.from(canvas.getImageData(0, 0, 1, 1).data).map((value) => value / 255) as [number, number, number];
  let opacity = 1;
  for (let element: Element | null = button; element !== null; element = element.parentElement) {
    opacity *= Number(getComputedStyle(element).opacity);
  }
  return (1 - (r + g + b) / 3) * opacity;
}

describe('home pages in WebKitGTK', () => {
  it('scrolls the dashboard as a whole in a centred column, one grid column when narrow', async () => {
    await open();
    const wide = await session.run(dashboardBox);
    expect(wide.overflow).toBe('auto');
    expect(wide.columnWidth).toBeLessThanOrEqual(64 * 16);
    expect(Math.abs(wide.left - wide.right)).toBeLessThan(20);
    expect(wide.tracks).toBe(2);
    await session.setWindowSize(600, viewport.height);
    try {
      await waitFor(session, 'the narrow window', () => window.innerWidth <= 600);
      const box = await session.run(dashboardBox);
      expect({ tracks: box.tracks, strip: box.strip, hiddenSub: box.hiddenSub }).toEqual({ tracks: 1, strip: 2, hiddenSub: 'none' });
      await keepScreenshot(session, 'home-dashboard-narrow');
    } finally {
      await session.setWindowSize(viewport.width, viewport.height);
    }
  });

  it('returns focus to the agent row after the inspector closes', async () => {
    await open();
    await click(session, 'Devices', 'nav[aria-label="Workspace navigation"] button', 'Devices');
    await click(session, 'the agent row', `#device-${ids.agent(5)}`);
    await waitFor(session, 'the inspector', heading, 'Builder');
    await waitFor(session, 'the focus on the inspector', () => document.activeElement?.textContent === 'Builder');
    await click(session, 'Back to devices', 'button', 'Back to devices');
    const focused = await waitFor(session, 'the focus back on the row', () => document.activeElement?.id || null);
    expect(focused).toBe(`device-${ids.agent(5)}`);
  });

  it('switches every text at once when 简体中文 is chosen', async () => {
    await open();
    await session.click(await element(session, 'the Chinese option', '.overview-language option[value="zh-CN"]'));
    await waitFor(session, 'the Chinese dashboard', heading, '总览');
    const texts = await session.run(() => ({
      filter: document.querySelector('[role="group"][aria-label="筛选近期动态"]')?.getClientRects().length ?? 0,
      signOut: Array.from(document.querySelectorAll('button')).some(
        (button) => (button.getAttribute('aria-label') ?? button.textContent ?? '').trim() === '登出' && button.getClientRects().length > 0,
      ),
      options: Array.from(document.querySelectorAll('.overview-language option')).map((option) => option.textContent),
    }));
    expect(texts).toEqual({ filter: 1, signOut: true, options: ['English', '简体中文'] });
    await keepScreenshot(session, 'home-dashboard-zh');
  });

  it('keeps the model selector’s clear button clear of its arrow', async () => {
    const saved = { source: 'desktop', format: 'openai', base_url: 'https://api.openai.com/v1', model: 'gpt-4o' };
    await openPage(session, {
      ...homeScript,
      local_model: ok({ env_file: '/home/ada/.config/orvak/env', default_model: 'gpt-4o', manual: saved, provider: saved, status: 'connected' }),
      list_local_models: ok({ models: [{ id: 'gpt-4o', name: 'GPT-4o' }, { id: 'gpt-4.1-mini', name: 'GPT-4.1 mini' }] }),
    });
    await waitFor(session, 'the dashboard', heading, 'Dashboard');
    await click(session, 'the model cell', '[data-cell="model"]');
    await click(session, 'Get model list', '.model-form button', 'Get model list');
    const boxes = await waitFor(session, 'the clear button', () => {
      const control = document.querySelectorAll('.model-form .kit-selector-control')[1];
      const clear = control?.querySelector('.kit-selector-clear');
      const chevron = control?.querySelector('.kit-selector-chevron');
      const value = control?.querySelector('.kit-selector-value');
      if (clear == null || chevron == null || value == null) return null;
      const box = (element: Element) => {
        const { left, right, top, bottom } = element.getBoundingClientRect();
        return { left, right, top, bottom };
      };
      return { clear: box(clear), chevron: box(chevron), value: box(value) };
    });
    // Side by side, not one on top of the other, and the chosen model's name ends before both.
    expect(boxes.clear.right).toBeLessThanOrEqual(boxes.chevron.left);
    expect(boxes.value.right).toBeLessThanOrEqual(boxes.clear.left);
    expect(boxes.clear.bottom).toBeGreaterThan(boxes.chevron.top);
    await keepScreenshot(session, 'home-model-selector');
  });

  it('draws a disabled ghost button fainter than an enabled one', async () => {
    const saved = { source: 'desktop', format: 'openai', base_url: 'https://api.openai.com/v1', model: 'gpt-4o' };
    await openPage(session, {
      ...homeScript,
      local_model: ok({ env_file: '/home/ada/.config/orvak/env', default_model: 'gpt-4o', manual: saved, provider: saved, status: 'connected' }),
      list_local_models: { hold: true },
    });
    await waitFor(session, 'the dashboard', heading, 'Dashboard');
    // The kit's ghost in the toolbar, whose text colour the page sets, beside a disabled twin.
    const toolbar = await session.run(() => {
      const inbox = document.querySelector('.top-actions .kit-button-ghost') as HTMLButtonElement;
      const twin = inbox.cloneNode(true) as HTMLButtonElement;
      twin.disabled = true;
      twin.setAttribute('aria-label', 'disabled twin');
      inbox.after(twin);
      return true;
    });
    expect(toolbar).toBe(true);
    const enabledKit = await session.run(inkStrength, '.top-actions button', 'Inbox');
    const disabledKit = await session.run(inkStrength, '.top-actions button', 'disabled twin');

    await click(session, 'the model cell', '[data-cell="model"]');
    const enabledPlain = await waitFor(session, 'the automatic button', inkStrength, '.model-form button', 'Use automatic configuration');
    await click(session, 'Get model list', '.model-form button', 'Get model list');
    await waitFor(session, 'the pending list', () => (document.querySelector('.model-form .topic-btn-ghost') as HTMLButtonElement).disabled);
    const disabledPlain = await session.run(inkStrength, '.model-form button', 'Use automatic configuration');
    await keepScreenshot(session, 'home-model-pending');

    expect(disabledKit).not.toBeNull();
    expect(disabledKit as number).toBeLessThan((enabledKit as number) * 0.6);
    expect(disabledPlain).not.toBeNull();
    expect(disabledPlain as number).toBeLessThan(enabledPlain * 0.6);
  });

  it('draws the rows already answered in the first frame that shows the workspace', async () => {
    // What an animation frame found in the page, before it was drawn.
    type Frame = { workspace: boolean; rows: number };
    // A frame between the workspace's first commit and its rows comes only now and then, so
    // the page opens a few times.
    for (let round = 0; round < 5; round += 1) {
      // The first check fails, so that the frames are watched before the session is found.
      await openPage(session, { ...homeScript, session: { error: { status: 503, code: 'daemon_unavailable' } } });
      await waitFor(session, 'the first session check', () => window.__fake.calls.some((call) => call.op === 'session'));
      await session.run((found) => {
        const frames: Frame[] = [];
        Object.defineProperty(window, '__frames', { value: frames });
        const watch = () => {
          frames.push({
            workspace: document.querySelector('nav[aria-label="Workspace navigation"]') !== null,
            rows: document.querySelectorAll('.feed-row').length,
          });
          requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
        window.__fake.reply('session', found);
        window.__fake.setHidden(false);
      }, sessionReply(REVISION));
      const first = await waitFor(session, 'a frame of the workspace', () =>
        (window as unknown as { __frames: Frame[] }).__frames.find((frame) => frame.workspace),
      );
      expect(first.rows, `round ${round}`).toBeGreaterThan(0);
    }
  });
});
