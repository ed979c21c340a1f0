// The immutable snapshot the views render. Every change makes a new object and copies the
// sets and maps it changes, so a view tells a change by identity.

import type {
  Account,
  AgentRecord,
  Contact,
  DiscussionPage,
  HistoryPage,
  InboxListing,
  Message,
  ModelReport,
  Preparation,
  Room,
  SettingsBundle,
} from '../records';
import type { Draft } from './draft';
import type { LocalModelNotice, LocalModelOp, LoginNotice, SessionNotice } from './notices';
import { omit } from './values';

export type Phase = 'boot' | 'guest' | 'workspace' | 'signout';
export type Page = 'home' | 'topics' | 'dms' | 'contacts' | 'devices' | 'inbox';

export interface InboxState {
  // The cursors that led from the first page to the page shown; empty on the first page.
  readonly cursors: readonly string[];
  readonly data?: InboxListing;
  readonly failed?: true;
}

export type InboxSourceState = 'loading' | 'ready' | 'retry' | 'missing';

export interface InboxSource {
  readonly topic: string;
  readonly id: string;
  readonly state: InboxSourceState;
  readonly message?: Message;
}

export interface LocalModelState {
  readonly report?: ModelReport;
  readonly pending?: LocalModelOp | 'list_local_models';
  readonly notice?: LocalModelNotice;
}

export interface Challenge {
  readonly code: string;
  // Seconds between polls.
  readonly interval: number;
  // Lifetime in seconds.
  readonly expires_in: number;
  // Milliseconds since the epoch.
  readonly deadline: number;
}

export interface Loaded {
  readonly topics?: true;
  readonly dms?: true;
  readonly contacts?: true;
  readonly devices?: true;
}

// The lists read whole from the runtime whose last read failed for another reason than a
// denial (an answer that could not be read, say); what they show stays as it was.
export interface ListFailures {
  readonly topics?: true;
  readonly dms?: true;
  readonly contacts?: true;
}

// The lists the runtime holds more of than one listing brings (it stops at its cap): each
// shows the part that was read and says so.
export interface ListsCut {
  readonly topics?: true;
  readonly dms?: true;
  readonly contacts?: true;
  readonly devices?: true;
}

export interface Selected {
  readonly topic?: string;
  readonly dm?: string;
  readonly device?: string;
}

export interface ThreadView {
  readonly page: DiscussionPage;
}

export interface View {
  readonly phase: Phase;
  readonly version: string;
  readonly page: Page;
  readonly syncing: boolean;
  readonly synced: boolean;
  readonly topics: readonly Room[];
  readonly dms: readonly Room[];
  readonly contacts: readonly Contact[];
  readonly devices: readonly AgentRecord[];
  readonly loaded: Loaded;
  readonly listFailed: ListFailures;
  readonly listsCut: ListsCut;
  readonly unread: number | null;
  readonly inbox: InboxState;
  readonly inboxSource?: InboxSource;
  readonly localModel: LocalModelState;
  // Agent id to device id: bindings confirmed by a trusted read.
  readonly workspaceBindings: ReadonlyMap<string, string>;
  readonly workspaceLoadFailed: boolean;
  readonly preparations: readonly Preparation[];
  readonly selected: Selected;
  readonly histories: ReadonlyMap<string, HistoryPage>;
  readonly drafts: ReadonlyMap<string, Draft>;
  readonly topicViews: ReadonlyMap<string, ReadonlyMap<string, ThreadView>>;
  readonly denied: ReadonlySet<string>;
  readonly removed: ReadonlySet<string>;
  readonly hidden: ReadonlySet<string>;
  readonly unconfirmedRemovals: ReadonlySet<string>;
  readonly loginBusy: boolean;
  readonly account?: Account;
  readonly settings?: SettingsBundle;
  readonly challenge?: Challenge;
  readonly loginNotice?: LoginNotice;
  readonly notice?: SessionNotice;
}

export function initialView(version = '', phase: Phase = 'boot'): View {
  return {
    phase,
    version,
    page: 'home',
    syncing: false,
    synced: false,
    topics: [],
    dms: [],
    contacts: [],
    devices: [],
    loaded: {},
    listFailed: {},
    listsCut: {},
    unread: null,
    inbox: { cursors: [] },
    localModel: {},
    workspaceBindings: new Map(),
    workspaceLoadFailed: false,
    preparations: [],
    selected: {},
    histories: new Map(),
    drafts: new Map(),
    topicViews: new Map(),
    denied: new Set(),
    removed: new Set(),
    hidden: new Set(),
    unconfirmedRemovals: new Set(),
    loginBusy: false,
  };
}

// The toolbar, the workspace card and the store treat the page as online after a sync or
// while the inbox answers.
export function isOnline(view: Pick<View, 'synced' | 'inbox'>): boolean {
  return view.synced || (view.inbox.data !== undefined && view.inbox.failed !== true);
}

// What a list not loaded yet says of itself: that it is still being checked, or that the
// refresh could not read it.
export function pendingListKey(view: Pick<View, 'listFailed'>, list: keyof ListFailures): 'checkingList' | 'refreshFailed' {
  return view.listFailed[list] === true ? 'refreshFailed' : 'checkingList';
}

export function withListFailure(failures: ListFailures, list: keyof ListFailures, failed: boolean): ListFailures {
  if ((failures[list] === true) === failed) return failures;
  return failed ? { ...failures, [list]: true } : omit(failures, list);
}

// Whether a listing's reply is cut at the cap: its "has_more" is exactly true.
export function isCutList(reply: unknown): boolean {
  return typeof reply === 'object' && reply !== null && (reply as { has_more?: unknown }).has_more === true;
}

export function withListCut(cut: ListsCut, list: keyof ListsCut, isCut: boolean): ListsCut {
  if ((cut[list] === true) === isCut) return cut;
  return isCut ? { ...cut, [list]: true } : omit(cut, list);
}

export function hasListFailure(view: Pick<View, 'listFailed'>): boolean {
  return Object.keys(view.listFailed).length > 0;
}
