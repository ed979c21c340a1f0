// The page's single state store: it holds the only mutable state, sends every `desktop`
// request and guards each asynchronous result with identity tokens, so that a reply that
// arrives after the user moved on, after a membership change or after a session change is
// dropped. Each concern is a layer (storeBase, signInStore, inboxStore, roomStore,
// conversationStore, draftStore, rosterStore, syncStore); the sign-in screen runs on the
// first two alone (sessionStore).

import type { SignInStore } from './signInStore';
import type { FoundSession } from './storeBase';
import { SyncStore } from './syncStore';

export type { FoundSession, InboxDirection, StoreOptions } from './storeBase';
export type { HistoryMode } from './conversationStore';
export type {
  DeviceRequest,
  HelpTarget,
  LocalModelRequest,
  ManualProvider,
  ModelUpdate,
  RosterMode,
} from './rosterStore';

export class DesktopStore extends SyncStore {
  // The store of a session found by the sign-in screen's store, which goes quiet: the same
  // calls, storage and view, and the handshake and sign-out state it reached. Given the
  // session that store found, it opens it without checking again; without, its own first
  // check opens it.
  static following(previous: SignInStore, found?: FoundSession): DesktopStore {
    const next = new DesktopStore();
    next.continueFrom(previous);
    if (found !== undefined) next.openFound(found);
    return next;
  }
}
