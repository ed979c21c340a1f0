import { describe, expect, it } from 'vitest';
import { dmEntry, ids, ME, messageEntry } from '../../core/store/fakeDesktop';
import { ok, workspaceScript } from '../harness';
import { browser, click, keepScreenshot, openPage, waitFor } from './page';

const session = browser();
const conversation = ids.conv(2);

describe('math in WebKitGTK', () => {
  // The math rules and fonts are not part of the page's first stylesheet: they arrive with the math code.
  it('styles a formula once a conversation with math opens, and not before', async () => {
    await openPage(
      session,
      workspaceScript({
        dms: ok({ items: [dmEntry(2)], has_more: false }),
        history: ok({
          conversation_id: conversation,
          items: [
            messageEntry(conversation, 1, {
              message_id: ids.msg(1),
              actor_type: 'human',
              actor_id: ME,
              actor_name: 'Ada',
              payload: { text: 'The error is $$\\sqrt{\\frac{1}{n}\\sum_{i=1}^{n} x_i^2}$$' },
            }),
          ],
        }),
      }),
    );
    await waitFor(session, 'the workspace', () => document.querySelector('nav[aria-label="Workspace navigation"]'));
    const before = await session.run(() =>
      Array.from(document.styleSheets).some((sheet) => Array.from(sheet.cssRules).some((rule) => rule.cssText.includes('.katex'))),
    );
    expect(before).toBe(false);

    await click(session, 'the Direct messages button', 'nav[aria-label="Workspace navigation"] button', 'Direct messages');
    await click(session, 'the conversation', '.room-list button');
    const styled = await waitFor(session, 'the formula styled', () => {
      const formula = document.querySelector('.katex-html');
      const mathml = document.querySelector('.katex-mathml');
      if (formula === null || mathml === null) return null;
      const family = getComputedStyle(formula.closest('.katex') as Element).fontFamily;
      if (!family.includes('KaTeX_Main')) return null;
      // The accessible copy is clipped away; the drawn one shows with a height.
      return {
        family,
        drawn: formula.getBoundingClientRect().height > 0,
        mathmlClipped: getComputedStyle(mathml).position === 'absolute',
      };
    });
    expect(styled).toMatchObject({ drawn: true, mathmlClipped: true });
    const fontsLoaded = await waitFor(session, 'a math font', () =>
      Array.from(document.fonts).some((face) => face.family.replace(/"/g, '') === 'KaTeX_Main' && face.status === 'loaded'),
    );
    expect(fontsLoaded).toBe(true);
    await keepScreenshot(session, 'math-conversation');
  });
});
