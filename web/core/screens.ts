// What every screen receives from the root view. Screens keep no data of their own: they
// read `view` and change state only through the store.

import type { MutableRefObject } from 'react';
import type { Locale, Translate } from './i18n';
import type { DesktopStore } from './store/DesktopStore';
import type { InboxState, View } from './store/view';

export interface ScreenProps {
  readonly desktop: DesktopStore;
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
  readonly chooseLocale: (locale: Locale) => void;
}

// Called instead of a toolbar page change while stored: `proceed` performs the change,
// `button` is the toolbar button that was pressed (for returning the focus to it).
export type LeaveGuard = (proceed: () => void, button: HTMLElement | null) => void;

// Empty at first; the agent inspector stores its guard here while it has unsaved edits.
export type LeaveSlot = MutableRefObject<LeaveGuard | null>;

export interface DevicesScreenProps extends ScreenProps {
  readonly leaveDevice: LeaveSlot;
}

export interface InboxScreenProps {
  readonly desktop: DesktopStore;
  readonly inbox: InboxState;
  readonly t: Translate;
  readonly locale: Locale;
}
