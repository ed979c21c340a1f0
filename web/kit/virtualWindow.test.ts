import { describe, expect, it } from 'vitest';
import { keyTarget, revealOffset, slots, visibleRange } from './virtualWindow';

describe('visibleRange', () => {
  it.each([
    ['top of a long list', { count: 2000, rowHeight: 50, offset: 0, viewport: 500, overscan: 5 }, { start: 0, end: 15 }],
    ['scrolled into the middle', { count: 2000, rowHeight: 50, offset: 10000, viewport: 500, overscan: 5 }, { start: 195, end: 215 }],
    ['part of a row showing at each edge', { count: 2000, rowHeight: 50, offset: 10025, viewport: 500, overscan: 0 }, { start: 200, end: 211 }],
    ['at the very end', { count: 2000, rowHeight: 50, offset: 99500, viewport: 500, overscan: 5 }, { start: 1985, end: 2000 }],
    ['scrolled past the end', { count: 2000, rowHeight: 50, offset: 200000, viewport: 500, overscan: 5 }, { start: 1999, end: 2000 }],
    ['list starting below the view', { count: 2000, rowHeight: 50, offset: -300, viewport: 500, overscan: 2 }, { start: 0, end: 6 }],
    ['list wholly below the view', { count: 2000, rowHeight: 50, offset: -900, viewport: 500, overscan: 2 }, { start: 0, end: 2 }],
    ['short list', { count: 3, rowHeight: 50, offset: 0, viewport: 500, overscan: 5 }, { start: 0, end: 3 }],
    ['empty list', { count: 0, rowHeight: 50, offset: 0, viewport: 500, overscan: 5 }, { start: 0, end: 0 }],
    ['nothing measured yet', { count: 2000, rowHeight: 0, offset: 0, viewport: 0, overscan: 8 }, { start: 0, end: 8 }],
  ])('%s', (_name, input, expected) => {
    expect(visibleRange(input)).toEqual(expected);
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
    ['row already in view', 25, 1000, 1000],
    ['row above the view', 2, 1000, 100],
    ['row below the view', 40, 1000, 1550],
    ['last row of the list', 1999, 0, 99500],
    ['first row', 0, 5000, 0],
  ])('%s', (_name, index, offset, expected) => {
    expect(revealOffset(index, 50, offset, 500)).toBe(expected);
  });
});

describe('slots', () => {
  it.each([
    ['whole short list', { start: 0, end: 3 }, 3, undefined, 'r0 r1 r2'],
    ['window in the middle', { start: 10, end: 13 }, 20, undefined, 'g10 r10 r11 r12 g7'],
    ['kept row above the window', { start: 10, end: 12 }, 20, 2, 'g2 r2 g7 r10 r11 g8'],
    ['kept row just below the window', { start: 10, end: 12 }, 20, 12, 'g10 r10 r11 r12 g7'],
    ['kept row at the end', { start: 0, end: 2 }, 20, 19, 'r0 r1 g17 r19'],
    ['kept row inside the window', { start: 0, end: 2 }, 20, 1, 'r0 r1 g18'],
    ['kept row no longer in the list', { start: 0, end: 2 }, 5, 9, 'r0 r1 g3'],
  ])('%s', (_name, range, count, kept, expected) => {
    const text = slots(range, count, kept)
      .map((slot) => (slot.kind === 'row' ? `r${slot.index}` : `g${slot.rows}`))
      .join(' ');
    expect(text).toBe(expected);
  });
});
