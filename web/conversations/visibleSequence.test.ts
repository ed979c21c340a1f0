import { afterEach, describe, expect, it } from 'vitest';
import { visibleSequence } from './visibleSequence';

// jsdom lays nothing out: the boxes are given by hand.
function box(element: HTMLElement, top: number, height: number) {
  element.getBoundingClientRect = () =>
    ({ top, bottom: top + height, height, left: 0, right: 100, width: 100, x: 0, y: top }) as DOMRect;
}

function list(rows: ReadonlyArray<readonly [string | null, number, number]>, clientHeight = 100, border = 0) {
  const element = document.createElement('ol');
  element.style.borderTopWidth = `${border}px`;
  element.style.borderTopStyle = 'solid';
  Object.defineProperty(element, 'clientHeight', { value: clientHeight });
  box(element, 0, clientHeight + border);
  for (const [sequence, top, height] of rows) {
    const item = document.createElement('li');
    if (sequence !== null) item.setAttribute('data-sequence', sequence);
    box(item, top, height);
    element.append(item);
  }
  document.body.append(element);
  return element;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('visibleSequence', () => {
  it('is 0 without a list or with a list of no height', () => {
    expect(visibleSequence(null)).toBe(0);
    expect(visibleSequence(list([['1', 0, 10]], 0))).toBe(0);
  });

  it.each([
    ['the last row partly visible', [['1', 0, 40], ['2', 40, 40], ['3', 80, 40]], undefined, 3],
    ['rows below the box do not count', [['1', 0, 40], ['2', 60, 40], ['3', 100, 40]], undefined, 2],
    ['a row touching the bottom edge only does not count', [['1', 0, 50], ['2', 100, 10]], undefined, 1],
    ['rows without a sequence or with 0 are skipped', [['4', 0, 40], [null, 40, 40], ['0', 60, 20], ['x', 80, 10]], undefined, 4],
    ['a given sequence counts only that row', [['1', 0, 40], ['2', 40, 40], ['3', 120, 40]], 1, 1],
    ['a given sequence out of view gives 0', [['1', 0, 40], ['2', 40, 40], ['3', 120, 40]], 3, 0],
    ['rows above the box do not count', [['1', -60, 40], ['2', -20, 20]], undefined, 0],
  ] as const)('%s', (_, rows, sequence, expected) => {
    expect(visibleSequence(list(rows), sequence)).toBe(expected);
  });

  it('starts the visible box below the top border', () => {
    expect(visibleSequence(list([['1', 0, 4], ['2', 200, 10]], 100, 4))).toBe(0);
    expect(visibleSequence(list([['1', 0, 5]], 100, 4))).toBe(1);
  });
});
