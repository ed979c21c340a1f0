import { describe, expect, it } from 'vitest';
import { keyTarget, revealOffset, rowStarts, settledRange, slots, spanHeight, visibleRange } from './virtualWindow';

const even = (count: number, height = 50, spacing = 0) => rowStarts(count, () => height, spacing);

// Rows of three heights in turn (a one-line name, a wrapped name, a name with an unread pill),
// 2 px apart: every three rows take 206 px.
const mixed = rowStarts(2000, (index) => [58, 80, 62][index % 3] as number, 2);

describe('rowStarts and spanHeight', () => {
  it('places rows of mixed heights one after another with the spacing between them', () => {
    expect(mixed.slice(0, 5)).toEqual([0, 60, 142, 206, 266]);
    expect(mixed[2000]).toBe(137338);
    // A gap standing in for rows 1 to 3 is as tall as they are with the two spacings between them.
    expect(spanHeight(mixed, 1, 4, 2)).toBe(80 + 2 + 62 + 2 + 58);
    expect(spanHeight(mixed, 4, 4, 2)).toBe(0);
  });

  it('takes a row measured as nothing as a pixel high', () => {
    expect(rowStarts(3, () => 0, 0)).toEqual([0, 1, 2, 3]);
  });
});

describe('visibleRange', () => {
  it.each([
    ['top of a long list', { starts: even(2000), offset: 0, viewport: 500, overscan: 5 }, { start: 0, end: 15 }],
    ['scrolled into the middle', { starts: even(2000), offset: 10000, viewport: 500, overscan: 5 }, { start: 195, end: 215 }],
    ['part of a row showing at each edge', { starts: even(2000), offset: 10025, viewport: 500, overscan: 0 }, { start: 200, end: 211 }],
    ['at the very end', { starts: even(2000), offset: 99500, viewport: 500, overscan: 5 }, { start: 1985, end: 2000 }],
    ['scrolled past the end', { starts: even(2000), offset: 200000, viewport: 500, overscan: 5 }, { start: 1995, end: 2000 }],
    ['list starting below the view', { starts: even(2000), offset: -300, viewport: 500, overscan: 2 }, { start: 0, end: 6 }],
    ['list wholly below the view', { starts: even(2000), offset: -900, viewport: 500, overscan: 2 }, { start: 0, end: 2 }],
    ['short list', { starts: even(3), offset: 0, viewport: 500, overscan: 5 }, { start: 0, end: 3 }],
    ['empty list', { starts: even(0), offset: 0, viewport: 500, overscan: 5 }, { start: 0, end: 0 }],
    ['nothing laid out yet', { starts: even(2000), offset: 0, viewport: 0, overscan: 8 }, { start: 0, end: 8 }],
    // Rows 999, 1000 and 1001 start at 68,598, 68,658 and 68,740; row 999 ends at 68,656.
    ['mixed heights, the view on a row edge', { starts: mixed, offset: 68598, viewport: 142, overscan: 0 }, { start: 999, end: 1001 }],
    ['mixed heights, inside the spacing', { starts: mixed, offset: 68657, viewport: 1, overscan: 0 }, { start: 999, end: 1000 }],
    ['mixed heights, a pixel into the next row', { starts: mixed, offset: 68659, viewport: 1, overscan: 1 }, { start: 999, end: 1002 }],
    ['mixed heights, the last rows', { starts: mixed, offset: 136938, viewport: 400, overscan: 2 }, { start: 1992, end: 2000 }],
  ])('%s', (_name, input, expected) => {
    expect(visibleRange(input)).toEqual(expected);
  });
});

describe('settledRange', () => {
  const input = (offset: number) => ({ starts: even(2000), offset, viewport: 500, overscan: 10 });

  it.each([
    ['a small scroll inside the overscan keeps the rows', { start: 190, end: 220 }, 10100, { start: 190, end: 220 }],
    ['a row edge on the view edge keeps the rows either side of it', { start: 190, end: 220 }, 10000.5, { start: 190, end: 220 }],
    ['less than half the overscan left below takes new rows', { start: 190, end: 220 }, 10300, { start: 196, end: 226 }],
    ['a jump far away takes the rows there', { start: 190, end: 220 }, 80000, { start: 1590, end: 1620 }],
    ['a list that shrank below the rows takes new ones', { start: 1990, end: 2050 }, 99500, { start: 1980, end: 2000 }],
    ['more rows than the view needs are trimmed', { start: 100, end: 400 }, 10000, { start: 190, end: 220 }],
  ])('%s', (_name, current, offset, expected) => {
    expect(settledRange(current, input(offset))).toEqual(expected);
  });

  it('settles: the range it gives is kept for the same view', () => {
    for (const offset of [0, 333, 10000, 69264, 99500]) {
      const once = settledRange({ start: 0, end: 0 }, input(offset));
      expect(settledRange(once, input(offset))).toBe(once);
    }
  });
});

describe('keyTarget', () => {
  it.each([
    ['ArrowDown', 0, 2000, 10, 1],
    ['ArrowDown', 1999, 2000, 10, 1999],
    ['ArrowUp', 5, 2000, 10, 4],
    ['ArrowUp', 0, 2000, 10, 0],
    ['Home', 1500, 2000, 10, 0],
    ['End', 3, 2000, 10, 1999],
    ['PageDown', 1995, 2000, 10, 1999],
    ['PageDown', 100, 2000, 10, 110],
    ['PageUp', 4, 2000, 10, 0],
    ['PageUp', 4, 2000, 0, 3],
    ['End', 0, 1, 10, 0],
  ])('%s from %i of %i (page %i) goes to %i', (key, index, count, page, expected) => {
    expect(keyTarget(key, index, count, page)).toBe(expected);
  });

  it.each([
    ['a key the list does not handle', 'Enter', 4, 10],
    ['an empty list', 'ArrowDown', 0, 0],
  ])('leaves %s alone', (_name, key, index, count) => {
    expect(keyTarget(key, index, count, 10)).toBeUndefined();
  });
});

describe('revealOffset', () => {
  it.each([
    ['row already in view', even(2000), 0, 25, 1000, 1000],
    ['row above the view', even(2000), 0, 2, 1000, 100],
    ['row below the view', even(2000), 0, 40, 1000, 1550],
    ['last row of the list', even(2000), 0, 1999, 0, 99500],
    ['first row', even(2000), 0, 0, 5000, 0],
    // Row 9 starts at 618 and ends at 676, without the spacing after it.
    ['mixed heights, row below the view', mixed, 2, 9, 0, 176],
    ['mixed heights, row partly below the view', mixed, 2, 7, 40, 52],
    ['mixed heights, row partly above the view', mixed, 2, 5, 400, 348],
    ['mixed heights, last row', mixed, 2, 1999, 0, 136836],
  ])('%s', (_name, starts, spacing, index, offset, expected) => {
    expect(revealOffset(starts, spacing, index, offset, 500)).toBe(expected);
  });
});

describe('slots', () => {
  it.each([
    ['whole short list', { start: 0, end: 3 }, 3, [], 'r0 r1 r2'],
    ['window in the middle', { start: 10, end: 13 }, 20, [], 'g0-10 r10 r11 r12 g13-20'],
    ['kept row above the window', { start: 10, end: 12 }, 20, [2], 'g0-2 r2 g3-10 r10 r11 g12-20'],
    ['kept row just below the window', { start: 10, end: 12 }, 20, [12], 'g0-10 r10 r11 r12 g13-20'],
    ['kept row at the end', { start: 0, end: 2 }, 20, [19], 'r0 r1 g2-19 r19'],
    ['kept row inside the window', { start: 0, end: 2 }, 20, [1], 'r0 r1 g2-20'],
    ['kept row no longer in the list', { start: 0, end: 2 }, 5, [9], 'r0 r1 g2-5'],
    ['focused row below, current row above', { start: 10, end: 12 }, 20, [15, 3], 'g0-3 r3 g4-10 r10 r11 g12-15 r15 g16-20'],
    ['focused and current the same row', { start: 10, end: 12 }, 20, [15, 15], 'g0-10 r10 r11 g12-15 r15 g16-20'],
    ['nothing focused, current row at the top', { start: 10, end: 12 }, 20, [undefined, 0], 'r0 g1-10 r10 r11 g12-20'],
    ['window past a list that shrank', { start: 10, end: 30 }, 15, [], 'g0-10 r10 r11 r12 r13 r14'],
  ])('%s', (_name, range, count, kept, expected) => {
    const text = slots(range, count, kept)
      .map((slot) => (slot.kind === 'row' ? `r${slot.index}` : `g${slot.from}-${slot.to}`))
      .join(' ');
    expect(text).toBe(expected);
  });
});
