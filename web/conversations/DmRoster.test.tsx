import { cleanup, render } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator } from '../core/i18n';
import type { Room } from '../core/records';
import type { View } from '../core/store/view';
import { DmRoster } from './DmRoster';
import { dmRoom, viewWith } from './testSupport';

// Which rows drew their identity, in order.
const drawn = vi.hoisted(() => [] as string[]);

vi.mock('../core/pieces', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/pieces')>();
  return {
    ...actual,
    Identity: (props: Parameters<typeof actual.Identity>[0]) => {
      drawn.push(props.name);
      return actual.Identity(props);
    },
  };
});

afterEach(cleanup);

const t = makeTranslator('en');
const onOpen = () => undefined;
const onSearch = () => undefined;
const searchField = createRef<HTMLInputElement>();
const rooms = [1, 2, 3].map((n) => dmRoom(n, { other_display_name: `Agent ${n}` }));

function roster(view: View) {
  return <DmRoster view={view} t={t} locale="en" search="" onSearch={onSearch} onOpen={onOpen} searchField={searchField} />;
}

describe('DmRoster rows on a store update', () => {
  it.each<[string, (view: View) => View, string[]]>([
    ['a refresh that brings nothing new', (view) => ({ ...view }), []],
    [
      'a refresh that changes one room',
      (view) => ({ ...view, dms: view.dms.map((room: Room) => (room.id === rooms[1]?.id ? { ...room, unread: 4 } : room)) }),
      ['Agent 2'],
    ],
    ['another selected room', (view) => ({ ...view, selected: { ...view.selected, dm: rooms[2]?.id } }), ['Agent 1', 'Agent 3']],
  ])('%s re-renders only the rows it changes', (_name, update, expected) => {
    const view = viewWith({ dms: rooms, selected: { dm: rooms[0]?.id } });
    const { rerender } = render(roster(view));
    expect(drawn.splice(0)).toEqual(['Agent 1', 'Agent 2', 'Agent 3']);
    rerender(roster(update(view)));
    expect(drawn.splice(0)).toEqual(expected);
  });
});
