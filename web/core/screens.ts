// What every screen receives from the root view. Screens keep no data of their own: they
// read `view` and change state only through the store.

import type { ComponentType, MutableRefObject } from 'react';
import type { Locale, Translate } from './i18n';
import type { DesktopStore } from './store/DesktopStore';
import type { SignInStore } from './store/signInStore';
import type { InboxState, View } from './store/view';

// The sign-in and session screens run before the workspace's store has loaded.
export interface SessionScreenProps {
  readonly desktop: SignInStore;
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
  readonly chooseLocale: (locale: Locale) => void;
}

export interface ScreenProps extends SessionScreenProps {
  readonly desktop: DesktopStore;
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

export interface ConversationsScreenProps extends ScreenProps {
  readonly kind: 'dm';
}

// The workspace's pages, given by the composition root, each loaded when first shown.
export interface WorkspacePages {
  readonly home: ComponentType<ScreenProps>;
  readonly inbox: ComponentType<InboxScreenProps>;
  readonly contacts: ComponentType<ScreenProps>;
  readonly devices: ComponentType<DevicesScreenProps>;
  readonly topics: ComponentType<ScreenProps>;
  readonly dms: ComponentType<ConversationsScreenProps>;
}
