import { describe, expect, it } from 'vitest';
import { markShift, readMarks, restingOffset, type AnchorMark } from './scrollAnchor';

// A scroller whose viewport starts at y = 100 and is 300 high, over rows of the given
// heights laid out from `scrollTop` upwards; layout is stubbed, jsdom has none.
function fixture(heights: Readonly<Record<string, number>>, scrollTop: number) {
  const scroller = document.createElement('div');
  const list = document.createElement('ol');
  scroller.append(list);
  let y = 100 - scrollTop;
  for (const [sequence, height] of Object.entries(heights)) {
    const row = document.createElement('li');
    row.dataset.sequence = sequence;
    const top = y;
    row.getBoundingClientRect = () => ({ top, bottom: top + height, height }) as DOMRect;
    Object.defineProperty(row, 'offsetHeight', { value: height });
    list.append(row);
    y += height;
  }
  scroller.getBoundingClientRect = () => ({ top: 100, bottom: 400, height: 300 }) as DOMRect;
  Object.defineProperty(scroller, 'clientTop', { value: 0 });
  Object.defineProperty(scroller, 'clientHeight', { value: 300 });
  Object.defineProperty(scroller, 'scrollHeight', { value: y - (100 - scrollTop) });
  Object.defineProperty(scroller, 'scrollTop', { value: scrollTop, writable: true });
  return { scroller, list };
}

const rows = { '1': 120, '2': 80, '3': 200, '4': 60, '5': 150 };

describe('readMarks', () => {
  it.each([
    [0, [{ sequence: '1', offset: 0 }, { sequence: '2', offset: 120 }, { sequence: '3', offset: 200 }]],
    [150, [{ sequence: '2', offset: -30 }, { sequence: '3', offset: 50 }, { sequence: '4', offset: 250 }]],
    // A row whose bottom touches the top edge is out of view, as is one starting at the bottom.
    [200, [{ sequence: '3', offset: 0 }, { sequence: '4', offset: 200 }, { sequence: '5', offset: 260 }]],
  ])('at scrollTop %i', (scrollTop, marks) => {
    const { scroller, list } = fixture(rows, scrollTop);
    expect(readMarks(scroller, list)).toEqual(marks);
  });
});

describe('markShift', () => {
  const kept: AnchorMark[] = [
    { sequence: '2', offset: -30 },
    { sequence: '3', offset: 50 },
  ];
  it.each([
    ['the first kept row moved down by 40', { '0': 40, ...rows }, kept, 40],
    ['the first kept row left: the next one is used', { '1': 120, '3': 200, '4': 60 }, kept, -80],
    ['no kept row is left', { '4': 60, '5': 150 }, kept, 0],
    ['nothing was kept', rows, [], 0],
    ['nothing moved', rows, kept, 0],
  ])('%s', (_name, heights, marks, shift) => {
    const { scroller, list } = fixture(heights, 150);
    expect(markShift(scroller, list, marks)).toBe(shift);
  });
});

describe('restingOffset', () => {
  it.each([
    // row, block, scrollTop, expected offset once a smooth scroll ends
    ['3', 'center', 0, 50],
    ['3', 'start', 0, 0],
    // The top of the range stops it short too.
    ['1', 'center', 200, 0],
    // Near the end the range stops the scroll short: 610 high, at most 310 down.
    ['5', 'start', 0, 150],
  ] as const)('row %s, %s, from %i', (sequence, block, scrollTop, offset) => {
    const { scroller, list } = fixture(rows, scrollTop);
    const row = list.querySelector(`[data-sequence="${sequence}"]`) as HTMLElement;
    expect(restingOffset(scroller, row, block)).toBe(offset);
  });
});
