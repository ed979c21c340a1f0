// The page's single state store: it holds the only mutable state, sends every `desktop`
// request and guards each asynchronous result with the identity tokens below, so that a
// reply that arrives after the user moved on, after a membership change or after a
// session change is dropped.

import {
  invokeDesktop,
  ipcError,
  isDenied,
  isGone,
  type DesktopCall,
  type DesktopRequest,
  type ErrorValue,
} from '../ipc';
import {
  accessChoices,
  invalidResponse,
  isObject,
  isValidSettings,
  readAccount,
  readAgentRecords,
  readAgentSettings,
  readContacts,
  readDiscussionPage,
  readHistoryPage,
  readInboxListing,
  readMessage,
  readModelCatalog,
  readModelReport,
  readParticipants,
  readPreparations,
  readRoom,
  readRooms,
  readSettingsBundle,
  readUnreadCount,
  time,
  type AgentRecord,
  type AgentSettings,
  type DiscussionPage,
  type HistoryPage,
  type Message,
  type ModelOption,
  type Participant,
  type ProviderFormat,
  type Room,
  type RoomKind,
  type Workspace,
  type WorkspaceAccess,
} from '../records';
import { authorizationState } from './authorization';
import { readDeniedRooms, writeDeniedRooms, type KeyValueStorage } from './denials';
import { emptyDraft, type Draft, type DraftPatch, type SendAttempt } from './draft';
import {
  errorNotice,
  isListModelsNotice,
  listModelsNotice,
  localModelNotice,
  sendError,
  workspaceFailure,
  type DeviceActionOutcome,
  type DraftError,
  type LocalModelOp,
  type SessionNotice,
  type WorkspaceOutcome,
} from './notices';
import { boundWorkspace, isNextRevision, rebind } from './roster';
import { readChallenge, readSessionReply } from './session';
import { isSendableText, newRequestKey } from './text';
import { initialView, isOnline, type Page, type Phase, type View } from './view';

export interface ManualProvider {
  readonly format: ProviderFormat;
  readonly base_url: string;
  readonly key?: string | null;
}

export interface ModelUpdate {
  readonly model: string | null;
  readonly manual: ManualProvider | null;
}

export type LocalModelRequest =
  | { readonly op: 'local_model' }
  | { readonly op: 'check_local_model' }
  | { readonly op: 'save_local_model'; readonly settings: ModelUpdate };

export type DeviceRequest =
  | { readonly op: 'hide_agent'; readonly id: string }
  | { readonly op: 'remove_agent'; readonly id: string }
  | {
      readonly op: 'save_settings';
      readonly id: string;
      readonly settings: AgentSettings;
      readonly expected: AgentSettings;
    };

export type HelpTarget = 'contacts' | 'agent_cli_setup';
export type InboxDirection = 'next' | 'previous';
export type HistoryMode = 'check' | 'open' | 'background';
export type RosterMode = 'snapshot' | 'live' | 'synced';

export interface StoreOptions {
  // The clock, in milliseconds since the epoch.
  readonly now?: () => number;
}

interface Scope {
  readonly revision: string;
}

type Token = object;
type ListName = 'topics' | 'dms';

interface MembershipRecord {
  readonly membershipSince?: string | undefined;
}

interface SyncJob {
  readonly scope: Scope;
  readonly explicit: boolean;
  task: Promise<void>;
}

interface InboxJob {
  readonly cursor: string | undefined;
  task: Promise<void>;
}

interface ReadyMemo {
  readonly document: string;
  readonly revision: string | null;
}

const sessionChanged: ErrorValue = Object.freeze({ status: 409, code: 'session_changed' });
const topicForbidden: ErrorValue = Object.freeze({ status: 403, code: 'forbidden' });
const messageUnavailable: ErrorValue = Object.freeze({ status: 404, code: 'topic_message_unavailable' });
const invalidReplyTo: ErrorValue = Object.freeze({ status: 400, code: 'invalid_reply_to' });

const liveRereadMillis = 30_000;
const maxHistoryRows = 50;
const maxMentions = 8;
const optionalViewKeys = ['inboxSource', 'account', 'settings', 'challenge', 'loginNotice', 'notice'] as const;

function token(): Token {
  return {};
}

function listOf(kind: RoomKind): ListName {
  return kind === 'topic' ? 'topics' : 'dms';
}

function lastSequence(page: HistoryPage): number {
  return page.rows.at(-1)?.sequence ?? 0;
}

function without<T>(set: ReadonlySet<T>, value: T): ReadonlySet<T> {
  if (!set.has(value)) return set;
  const copy = new Set(set);
  copy.delete(value);
  return copy;
}

function adding<T>(set: ReadonlySet<T>, value: T): ReadonlySet<T> {
  if (set.has(value)) return set;
  return new Set(set).add(value);
}

function withoutKey<K, V>(map: ReadonlyMap<K, V>, key: K): ReadonlyMap<K, V> {
  if (!map.has(key)) return map;
  const copy = new Map(map);
  copy.delete(key);
  return copy;
}

function withKey<K, V>(map: ReadonlyMap<K, V>, key: K, value: V): ReadonlyMap<K, V> {
  return new Map(map).set(key, value);
}

function omit<T extends object, K extends keyof T>(record: T, key: K): Omit<T, K> {
  const copy = { ...record };
  delete copy[key];
  return copy;
}

// A draft whose outcome can no longer be followed is uncertain only when an attempt went
// out: one without an attempt was never sent (a blocked draft's check has none either),
// and an uncertain draft without an attempt could never be resent.
function keptPhase(draft: Draft): Draft['phase'] {
  if (draft.attempt !== undefined) return 'uncertain';
  return draft.phase === 'checking' ? 'blocked' : 'ready';
}

function sameMembership(a: Room, b: Room): boolean {
  return a.conversation === b.conversation && a.membershipSince === b.membershipSince;
}

export class DesktopStore {
  private readonly ipc: DesktopCall;
  private denialStorage: KeyValueStorage | undefined;
  private readonly now: () => number;
  private view: View = initialView();
  private readonly listeners = new Set<() => void>();

  private scope: Scope | undefined;
  private rejected: string | undefined;
  private logoutRevision: string | undefined;
  private ready: ReadyMemo | undefined;
  // The document of the last handshake whose send failed: the next refresh repeats it.
  private readyRetry: string | undefined;
  private sessionJob: Promise<void> | undefined;
  private syncJob: SyncJob | undefined;
  private inboxJob: InboxJob | undefined;
  private requests = new Map<string, Token>();
  private roster: Token = token();
  private deviceWrite = false;
  private rosterRequiresOnline = false;
  private sessionEpoch: Token = token();
  private selection: Token = token();
  private catalogs: Record<ListName, Token> = { topics: token(), dms: token() };
  private roomEpochs = new Map<string, MembershipRecord>();
  private timeouts = new Map<string, number>();
  private roomsRequireOnline = false;

  constructor(ipc: DesktopCall = invokeDesktop, denialStorage?: KeyValueStorage, options: StoreOptions = {}) {
    this.ipc = ipc;
    this.denialStorage = denialStorage;
    this.now = options.now ?? (() => Date.now());
  }

  // ---- snapshot and subscription -------------------------------------------------------

  readonly get = (): View => this.view;

  readonly subscribe = (listener: () => void): (() => void) => {
    // A wrapper per subscription, so the same function subscribed twice is called twice.
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  private replace(next: View): void {
    let view = next;
    for (const key of optionalViewKeys) {
      if (key in view && view[key] === undefined) view = omit(view, key) as View;
    }
    this.view = view;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        // One failing view must not keep the others stale.
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }

  private set(patch: Partial<View>): void {
    this.replace({ ...this.view, ...patch });
  }

  // ---- calls ---------------------------------------------------------------------------

  private invoke(request: DesktopRequest): Promise<unknown> {
    try {
      return Promise.resolve(this.ipc(request));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  private async call(scope: Scope, request: DesktopRequest): Promise<unknown> {
    if (scope !== this.scope) throw sessionChanged;
    try {
      return await this.invoke({ ...request, revision: scope.revision });
    } catch (failure) {
      const error = ipcError(failure);
      if (error.status === 401 || error.code === 'session_changed') {
        this.reject(scope);
      } else if (scope === this.scope && error.status === 503 && error.code === 'revocation_unconfirmed') {
        this.changeSession(scope.revision, this.view.version, 'accessUnconfirmed');
      } else if (scope === this.scope && error.code === 'logout_unconfirmed') {
        this.lockSignout(scope.revision);
      }
      throw error;
    }
  }

  // A cacheable read is answered from the runtime's snapshot; a miss is read live once.
  private async read(scope: Scope, request: DesktopRequest, snapshot = true): Promise<unknown> {
    try {
      return await this.call(scope, { ...request, snapshot });
    } catch (failure) {
      const error = ipcError(failure);
      if (snapshot && error.code === 'cache_miss') return this.call(scope, { ...request, snapshot: false });
      throw error;
    }
  }

  // ---- session -------------------------------------------------------------------------

  private storage = (): KeyValueStorage | undefined => {
    this.denialStorage ??= globalThis.localStorage;
    return this.denialStorage;
  };

  private changeSession(
    revision: string | undefined,
    version: string,
    notice?: SessionNotice,
    phase: Phase = revision === undefined ? 'guest' : 'workspace',
  ): void {
    let denied: ReadonlySet<string> = new Set();
    this.roomsRequireOnline = false;
    if (revision !== undefined) {
      const stored = readDeniedRooms(this.storage, revision);
      denied = stored.denied;
      this.roomsRequireOnline = !stored.trusted;
    }
    this.scope = revision === undefined ? undefined : { revision };
    this.inboxJob = undefined;
    this.sessionEpoch = token();
    this.roster = token();
    this.selection = token();
    this.catalogs = { topics: token(), dms: token() };
    this.requests = new Map();
    this.timeouts = new Map();
    this.roomEpochs = new Map();
    this.deviceWrite = false;
    this.rosterRequiresOnline = false;
    this.replace({ ...initialView(version, phase), denied, notice, loginBusy: phase === 'signout' });
  }

  private reject(scope: Scope): void {
    if (scope !== this.scope) return;
    this.rejected = scope.revision;
    this.changeSession(undefined, this.view.version, 'sessionEnded');
  }

  private saveDenials(revision: string, denied: ReadonlySet<string>, force = false): void {
    if (this.roomsRequireOnline && !force) return;
    this.roomsRequireOnline = !writeDeniedRooms(this.storage, revision, denied);
  }

  private refreshSession(): Promise<void> {
    if (this.sessionJob !== undefined) return this.sessionJob;
    const job = this.checkSession().finally(() => {
      if (this.sessionJob === job) this.sessionJob = undefined;
    });
    this.sessionJob = job;
    return job;
  }

  private async checkSession(): Promise<void> {
    const epoch = this.sessionEpoch;
    let reply;
    try {
      reply = readSessionReply(await this.invoke({ op: 'session' }));
    } catch (failure) {
      if (epoch !== this.sessionEpoch) return;
      const error = ipcError(failure);
      if (this.scope !== undefined && (error.status === 401 || error.status === 403)) {
        this.reject(this.scope);
      } else if (this.scope === undefined && this.logoutRevision === undefined) {
        this.set({ notice: 'sessionUnavailable' });
      }
      return;
    }
    if (epoch !== this.sessionEpoch) return;
    const { revision, version } = reply;
    if (reply.signingOut && revision !== null && revision !== this.logoutRevision) {
      this.lockSignout(revision, version);
      return;
    }
    if (this.logoutRevision !== undefined) {
      if (revision === this.logoutRevision) return;
      this.logoutRevision = undefined;
    }
    const shown = revision === null || revision === this.rejected ? undefined : revision;
    const phase = this.view.phase;
    if (phase === 'boot' || phase === 'signout' || shown !== this.scope?.revision) {
      if (shown !== undefined) this.rejected = undefined;
      this.changeSession(shown, version);
    } else if (version !== this.view.version) {
      this.set({ version });
    }
  }

  // ---- refresh loop --------------------------------------------------------------------

  refresh(explicit = false): Promise<void> {
    this.retryShellReady();
    return this.startRefresh(explicit);
  }

  private async startRefresh(explicit: boolean): Promise<void> {
    await this.refreshSession();
    const scope = this.scope;
    if (scope === undefined) return;
    void this.refreshInbox();
    const running = this.syncJob;
    if (running !== undefined && running.scope === scope) {
      if (!explicit || running.explicit) return running.task;
      await running.task;
      if (this.scope === scope) return this.startRefresh(true);
      return;
    }
    if (explicit) this.set({ syncing: true, notice: undefined });
    const job: SyncJob = { scope, explicit, task: Promise.resolve() };
    job.task = this.runSync(scope, explicit)
      .catch(() => undefined)
      .finally(() => {
        if (this.syncJob === job) this.syncJob = undefined;
      });
    this.syncJob = job;
    return job.task;
  }

  private async runSync(scope: Scope, explicit: boolean): Promise<void> {
    try {
      if (this.view.account === undefined) {
        await this.load(scope, this.deviceWrite ? undefined : this.roster);
        if (this.scope !== scope) return;
      }
      const rosterToken = this.deviceWrite ? undefined : this.roster;
      let synced = false;
      let failure: ErrorValue = invalidResponse;
      try {
        const reply = await this.call(scope, { op: 'sync' });
        const stamp = isObject(reply) ? reply.synced_at : undefined;
        synced = typeof stamp === 'string' && !Number.isNaN(time(stamp));
      } catch (error) {
        failure = ipcError(error);
      }
      if (!synced && this.scope === scope && (explicit || this.view.account === undefined)) {
        const notice = errorNotice(failure);
        const shown = this.view.account !== undefined;
        this.set({ notice: notice === 'localUnavailable' && shown ? 'refreshFailed' : notice });
      }
      if (this.scope !== scope) return;
      if (synced && this.roomsRequireOnline) this.saveDenials(scope.revision, this.view.denied, true);
      if (synced !== this.view.synced) {
        const notice = synced && this.view.notice === 'refreshFailed' ? undefined : this.view.notice;
        this.set({ synced, notice });
      }
      await this.load(scope, rosterToken, explicit, synced);
    } finally {
      if (this.scope === scope && this.view.syncing) this.set({ syncing: false });
    }
  }

  private async load(scope: Scope, rosterToken: Token | undefined, explicit = false, synced?: boolean): Promise<void> {
    let account;
    try {
      account = readAccount(await this.read(scope, { op: 'account' }));
    } catch (failure) {
      if (this.scope !== scope) return;
      const error = ipcError(failure);
      if (isGone(error)) {
        this.reject(scope);
      } else if (this.view.account !== undefined) {
        if (rosterToken === this.roster && !this.deviceWrite) this.setRoster({ workspaceLoadFailed: true });
      } else {
        this.set({ notice: errorNotice(error) });
      }
      return;
    }
    if (this.scope !== scope) return;
    const shown = this.view.account;
    if (shown !== undefined && shown.id !== account.id) {
      this.reject(scope);
      return;
    }
    this.set(shown === undefined ? { account, notice: undefined } : { account });
    if (shown === undefined) void this.refreshInbox();

    const view = this.view;
    const now = this.now();
    const stale =
      (explicit && view.devices.some((record) => record.revoked)) ||
      (view.settings?.workspaces !== undefined &&
        view.devices.some(
          (record) =>
            authorizationState(record, now) === 'active' &&
            record.device?.id !== undefined &&
            view.workspaceBindings.get(record.id) !== record.device.id,
        ));
    const live = synced === false && stale && (explicit || isOnline(view));
    const mode: RosterMode = synced === true ? 'synced' : live ? 'live' : 'snapshot';
    const rosterDue = rosterToken !== undefined && rosterToken === this.roster && !this.deviceWrite;
    await Promise.all([
      this.loadRooms(scope, 'topic', explicit),
      this.loadRooms(scope, 'dm', explicit),
      rosterDue ? this.loadRoster(scope, mode) : undefined,
      this.loadPart(scope, 'contacts', (reply) => ({
        contacts: readContacts(reply),
        loaded: { ...this.view.loaded, contacts: true },
      }), { contacts: [] }),
      this.loadPart(scope, 'unread', (reply) => ({ unread: readUnreadCount(reply) ?? this.view.unread }), {
        unread: null,
      }),
    ]);
    if (this.scope !== scope) return;
    const room = this.activeRoom();
    if (room !== undefined) await this.loadHistory(room, 'background');
  }

  private async loadPart(
    scope: Scope,
    op: string,
    make: (reply: unknown) => Partial<View>,
    fallback: Partial<View>,
  ): Promise<void> {
    try {
      const reply = await this.read(scope, { op });
      if (this.scope !== scope) return;
      this.set(make(reply));
    } catch (failure) {
      if (this.scope === scope && isGone(ipcError(failure))) this.set(fallback);
    }
  }

  // ---- inbox ---------------------------------------------------------------------------

  refreshInbox(direction?: InboxDirection): Promise<void> {
    const scope = this.scope;
    if (scope === undefined || this.view.account === undefined) return Promise.resolve();
    const started = this.view.inbox;
    let cursors = started.cursors;
    if (direction === 'next') {
      const next = started.data?.nextCursor;
      if (next === undefined || cursors.includes(next)) return Promise.resolve();
      cursors = [...cursors, next];
    } else if (direction === 'previous') {
      if (cursors.length === 0) return Promise.resolve();
      cursors = cursors.slice(0, -1);
    }
    const cursor = cursors.at(-1);
    const running = this.inboxJob;
    if (running !== undefined && (direction === undefined || running.cursor === cursor)) return running.task;

    const job: InboxJob = { cursor, task: Promise.resolve() };
    const counts = () => this.scope === scope && this.inboxJob === job;
    job.task = (async () => {
      try {
        const reply = await this.call(scope, cursor === undefined ? { op: 'inbox' } : { op: 'inbox', cursor });
        const data = readInboxListing(reply);
        if (counts()) this.set({ inbox: { cursors, data } });
      } catch (failure) {
        if (counts()) {
          const error = ipcError(failure);
          this.set({ inbox: isGone(error) ? { cursors: [], failed: true } : { ...started, failed: true } });
        }
      } finally {
        if (this.inboxJob === job) this.inboxJob = undefined;
      }
    })();
    this.inboxJob = job;
    return job.task;
  }

  private invalidateInbox(topic: string): void {
    const shows = this.view.inbox.data?.items.some((item) => item.topic === topic) ?? false;
    if (!shows && this.inboxJob === undefined) return;
    this.inboxJob = undefined;
    if (shows) this.set({ inbox: { cursors: [] } });
    queueMicrotask(() => void this.refreshInbox());
  }

  // ---- room lists ----------------------------------------------------------------------

  private getRoom(kind: RoomKind, id: string): Room | undefined {
    return this.view[listOf(kind)].find((room) => room.id === id);
  }

  private activeRoom(): Room | undefined {
    const { page, selected } = this.view;
    if (page === 'topics' && selected.topic !== undefined) return this.getRoom('topic', selected.topic);
    if (page === 'dms' && selected.dm !== undefined) return this.getRoom('dm', selected.dm);
    return undefined;
  }

  private authorized(room: Room): Room | undefined {
    if (this.view.account === undefined || this.view.denied.has(room.id)) return undefined;
    const entry = this.getRoom(room.kind, room.id);
    return entry !== undefined && sameMembership(entry, room) ? entry : undefined;
  }

  private olderMembership(room: Room): boolean {
    const remembered = this.roomEpochs.get(room.id)?.membershipSince;
    return remembered !== undefined && (room.membershipSince === undefined || room.membershipSince < remembered);
  }

  private rememberMembership(room: Room): void {
    if (room.membershipSince === undefined) return;
    if (this.roomEpochs.get(room.id)?.membershipSince === room.membershipSince) return;
    this.roomEpochs.set(room.id, { membershipSince: room.membershipSince });
  }

  private async loadRooms(scope: Scope, kind: RoomKind, explicit = false, probe?: Room): Promise<boolean> {
    const list = listOf(kind);
    if (probe !== undefined) this.catalogs[list] = token();
    const listToken = this.catalogs[list];
    const counts = () => this.scope === scope && this.catalogs[list] === listToken;
    const prefix = kind === 'topic' ? 'topic_' : 'conv_';
    const live =
      probe !== undefined ||
      this.roomsRequireOnline ||
      (explicit && [...this.view.denied].some((id) => id.startsWith(prefix)));

    let rooms: Room[];
    let hasMore: boolean;
    try {
      const reply = await this.read(scope, { op: list }, !live);
      if (!counts()) return false;
      rooms = readRooms(kind, reply);
      hasMore = isObject(reply) && reply.has_more === true;
    } catch (failure) {
      if (counts() && isDenied(ipcError(failure))) {
        for (const room of this.view[list]) this.denyRoom(room);
        this.set({ loaded: { ...this.view.loaded, [list]: true } });
      }
      return false;
    }

    const denied = new Set(this.view.denied);
    const listed: Room[] = [];
    const older = new Set<string>();
    for (const room of rooms) {
      if (this.olderMembership(room)) {
        older.add(room.id);
        continue;
      }
      if (live) denied.delete(room.id);
      if (!denied.has(room.id)) listed.push(room);
    }

    let view = this.view;
    const kept: Room[] = [];
    const vanished: string[] = [];
    for (const current of view[list]) {
      const index = listed.findIndex((room) => room.id === current.id);
      const fresh = index < 0 ? undefined : listed[index];
      if (fresh !== undefined) {
        if (!sameMembership(fresh, current)) {
          view = this.clearRoom(current, false, view);
        } else if (fresh.revision > current.revision) {
          view = this.clearRoom(current, true, view);
        } else {
          // A cached list never lowers what the page already has.
          listed[index] = {
            ...fresh,
            revision: current.revision,
            readThrough: Math.max(fresh.readThrough, current.readThrough),
          };
        }
      } else if (hasMore || older.has(current.id)) {
        kept.push(current);
      } else {
        view = this.clearRoom(current, false, view);
        if (live && kind === 'topic') vanished.push(current.id);
      }
    }
    const next = [...listed, ...kept];
    for (const room of next) this.rememberMembership(room);
    const deniedChanged = denied.size !== view.denied.size || [...denied].some((id) => !view.denied.has(id));
    this.replace({ ...view, [list]: next, denied, loaded: { ...view.loaded, [list]: true } });
    if (live && deniedChanged) this.saveDenials(scope.revision, denied);
    for (const topic of vanished) this.invalidateInbox(topic);
    if (probe === undefined) return true;
    return listed.some((room) => sameMembership(room, probe));
  }

  // ---- navigation ----------------------------------------------------------------------

  navigate(page: Page): void {
    const view = this.view;
    if (page !== view.page || view.inboxSource !== undefined) {
      this.selection = token();
      this.set({ page, preparations: [], inboxSource: undefined });
    }
    if (page === 'inbox') void this.refreshInbox();
    const room = this.activeRoom();
    if (room !== undefined) void this.loadHistory(room, 'open');
  }

  select(kind: RoomKind, id?: string): void {
    const page: Page = kind === 'topic' ? 'topics' : 'dms';
    const room = id === undefined ? undefined : this.getRoom(kind, id);
    if (id === undefined ? this.view.page !== page : room === undefined) return;
    const view = this.view;
    if (view.page !== page || view.selected[kind] !== id || view.inboxSource !== undefined) {
      this.selection = token();
      const selected = id === undefined ? omit(view.selected, kind) : { ...view.selected, [kind]: id };
      this.set({ page, selected, preparations: [], inboxSource: undefined });
    }
    if (room !== undefined) void this.loadHistory(room, 'open');
  }

  selectDevice(agentId?: string): void {
    if (agentId !== undefined && !this.view.devices.some((record) => record.id === agentId)) return;
    this.selection = token();
    const view = this.view;
    const selected = agentId === undefined ? omit(view.selected, 'device') : { ...view.selected, device: agentId };
    this.set({ page: 'devices', selected, preparations: [], inboxSource: undefined });
  }

  // ---- document handshake --------------------------------------------------------------

  shellReady(view: View, document: string): void {
    if (view !== this.view) return;
    this.sendShellReady(document);
  }

  private sendShellReady(document: string): void {
    const revision = this.logoutRevision ?? this.scope?.revision ?? null;
    if (this.ready !== undefined && this.ready.document === document && this.ready.revision === revision) return;
    const memo: ReadyMemo = { document, revision };
    this.ready = memo;
    this.readyRetry = undefined;
    this.invoke({ op: 'shell_ready', document, revision }).catch(() => {
      if (this.ready !== memo) return;
      this.ready = undefined;
      this.readyRetry = document;
    });
  }

  // The window stays hidden until a handshake is accepted, so a failed one is repeated by
  // the next tick of the refresh loop, not only by the next render.
  private retryShellReady(): void {
    if (this.readyRetry !== undefined && this.ready === undefined) this.sendShellReady(this.readyRetry);
  }

  // ---- histories and rooms -------------------------------------------------------------

  private async loadHistory(room: Room, mode: HistoryMode = 'check'): Promise<boolean> {
    const scope = this.scope;
    const entry = this.authorized(room);
    if (scope === undefined || entry === undefined) return false;
    if (mode !== 'check' && this.requests.has(entry.id)) return false;
    const request = token();
    this.requests.set(entry.id, request);
    const counts = () => {
      if (this.scope !== scope || this.requests.get(entry.id) !== request) return false;
      const current = this.getRoom(entry.kind, entry.id);
      return current !== undefined && current.revision === entry.revision && sameMembership(current, entry);
    };
    const query: DesktopRequest = { op: 'history', kind: entry.kind, id: entry.id };
    try {
      if (mode === 'check') {
        const reply = await this.read(scope, query, false);
        return counts() && this.takeHistory(entry, readHistoryPage(entry, reply), true);
      }
      const reply = await this.read(scope, query, true);
      if (!counts()) return false;
      const taken = this.takeHistory(entry, readHistoryPage(entry, reply), false);
      if (entry.kind === 'topic' && counts()) {
        const now = this.now();
        const due = this.timeouts.get(entry.id);
        if (mode === 'open' || due === undefined || now >= due) {
          this.timeouts.set(entry.id, now + liveRereadMillis);
          const fresh = await this.read(scope, query, false);
          if (counts()) this.takeHistory(entry, readHistoryPage(entry, fresh), true);
        }
      }
      return taken;
    } catch (failure) {
      if (counts() && isDenied(ipcError(failure))) this.denyRoom(entry);
      return false;
    } finally {
      if (this.requests.get(entry.id) === request) this.requests.delete(entry.id);
    }
  }

  private takeHistory(entry: Room, page: HistoryPage, live: boolean): boolean {
    const room = this.getRoom(entry.kind, entry.id) ?? entry;
    const view = this.view;
    const stored = view.histories.get(room.id);
    if (page.revision < (stored?.revision ?? room.revision) || page.revision < room.revision) return false;
    if (stored !== undefined && stored.revision === page.revision && lastSequence(stored) > lastSequence(page)) {
      return !live;
    }
    const preparations =
      page.revision > room.revision && stored === undefined
        ? view.preparations.filter((p) => p.kind !== room.kind || p.conversation !== room.conversation)
        : view.preparations;
    const kept =
      page.presence === undefined && stored?.presence !== undefined ? { ...page, presence: stored.presence } : page;
    this.set({ histories: withKey(view.histories, room.id, kept), preparations });
    return true;
  }

  // Forgets what the page holds of a room; the caller applies the returned view.
  private clearRoom(room: Room, keep: boolean, view: View): View {
    this.requests.delete(room.id);
    this.timeouts.delete(room.id);
    this.roomEpochs.set(room.id, {
      membershipSince: this.roomEpochs.get(room.id)?.membershipSince ?? room.membershipSince,
    });
    let drafts = view.drafts;
    const draft = drafts.get(room.id);
    if (draft !== undefined) {
      if (!keep) drafts = withoutKey(drafts, room.id);
      else if (draft.phase !== 'ready' && draft.phase !== 'blocked') {
        drafts = withKey(drafts, room.id, { ...draft, phase: keptPhase(draft) });
      }
    }
    const preparations = view.preparations.some((p) => p.kind === room.kind && p.conversation === room.conversation)
      ? view.preparations.filter((p) => p.kind !== room.kind || p.conversation !== room.conversation)
      : view.preparations;
    let inboxSource = view.inboxSource;
    if (room.kind === 'topic' && inboxSource !== undefined && inboxSource.topic === room.id) {
      inboxSource = { topic: inboxSource.topic, id: inboxSource.id, state: keep ? 'retry' : 'missing' };
    }
    return {
      ...view,
      drafts,
      histories: withoutKey(view.histories, room.id),
      topicViews: room.kind === 'topic' ? withoutKey(view.topicViews, room.id) : view.topicViews,
      preparations,
      inboxSource,
    };
  }

  private denyRoom(room: Room): void {
    const scope = this.scope;
    if (scope === undefined) return;
    const list = listOf(room.kind);
    const denied = adding(this.view.denied, room.id);
    this.catalogs[list] = token();
    const view = this.clearRoom(room, false, { ...this.view, denied });
    this.replace({ ...view, [list]: view[list].filter((entry) => entry.id !== room.id) });
    this.saveDenials(scope.revision, denied);
    if (room.kind === 'topic') this.invalidateInbox(room.id);
  }

  private handleTopicDenial(scope: Scope, room: Room, error: ErrorValue): boolean {
    if (room.kind !== 'topic' || this.scope !== scope || !isDenied(error)) return false;
    const entry = this.authorized(room);
    if (entry === undefined) return false;
    this.denyRoom(entry);
    return true;
  }

  // Adds a room that was read on its own to its list, unless the list has it by now.
  private admitRoom(scope: Scope, room: Room, first: boolean): void {
    const list = listOf(room.kind);
    let view = this.view;
    const wasDenied = view.denied.has(room.id);
    const denied = without(view.denied, room.id);
    const current = view[list].find((entry) => entry.id === room.id);
    if (current !== undefined && !sameMembership(current, room)) view = this.clearRoom(current, false, view);
    this.rememberMembership(room);
    this.catalogs[list] = token();
    const others = view[list].filter((entry) => entry.id !== room.id);
    this.replace({ ...view, denied, [list]: first ? [room, ...others] : [...others, room] });
    if (wasDenied) this.saveDenials(scope.revision, denied);
  }

  async openInboxSource(item: { readonly topic: string; readonly id: string }): Promise<void> {
    const scope = this.scope;
    if (scope === undefined) return;
    const { topic, id } = item;
    const source = { topic, id, state: 'loading' as const };
    this.selection = token();
    this.set({
      page: 'topics',
      selected: { ...this.view.selected, topic },
      preparations: [],
      inboxSource: source,
    });
    const counts = () => this.scope === scope && this.view.inboxSource === source;
    try {
      if (this.getRoom('topic', topic) === undefined) {
        const reply = await this.call(scope, { op: 'topics', id: topic });
        if (!isObject(reply) || reply.id !== topic) throw invalidResponse;
        if (reply.participant === false) throw topicForbidden;
        const room = readRoom('topic', reply);
        if (room === undefined || this.olderMembership(room)) throw invalidResponse;
        if (!counts()) return;
        if (this.getRoom('topic', topic) === undefined) this.admitRoom(scope, room, false);
      }
      const reply = await this.call(scope, { op: 'topic_discussion', id: topic, view: 'thread', message_id: id });
      if (!counts()) return;
      const listed = this.getRoom('topic', topic);
      const room = listed === undefined ? undefined : this.authorized(listed);
      if (room === undefined) throw invalidResponse;
      const page = readDiscussionPage(room, { message_id: id }, reply);
      if (!sameMembership(page.room, room) || page.room.revision < room.revision) throw invalidResponse;
      const message = [page.focus, page.root, ...page.rows].find((entry) => entry?.id === id);
      if (message === undefined) throw messageUnavailable;
      const views = this.view.topicViews;
      const pages = withKey(views.get(topic) ?? new Map(), id, { page });
      this.set({ topicViews: withKey(views, topic, pages), inboxSource: { ...source, state: 'ready', message } });
      await this.loadHistory(room, 'open');
    } catch (failure) {
      if (!counts()) return;
      const error = ipcError(failure);
      const listed = this.getRoom('topic', topic);
      const room = listed === undefined ? undefined : this.authorized(listed);
      if (room !== undefined && error.status === 403 && isDenied(error)) this.denyRoom(room);
      const gone = isGone(error);
      if (gone) this.invalidateInbox(topic);
      if (this.scope === scope) this.set({ inboxSource: { topic, id, state: gone ? 'missing' : 'retry' } });
    }
  }

  // ---- drafts and sending --------------------------------------------------------------

  private draftOf(roomId: string): Draft {
    return this.view.drafts.get(roomId) ?? emptyDraft;
  }

  private setDraft(roomId: string, draft: Draft | undefined): void {
    const drafts =
      draft === undefined ? withoutKey(this.view.drafts, roomId) : withKey(this.view.drafts, roomId, draft);
    this.set({ drafts });
  }

  editDraft(room: Room, patch: DraftPatch): void {
    const entry = this.authorized(room);
    if (entry === undefined || !entry.canSend) return;
    const current = this.draftOf(entry.id);
    if (current.phase !== 'ready') return;
    const next: { -readonly [K in keyof Draft]: Draft[K] } = { ...current };
    if (patch.text !== undefined) next.text = patch.text;
    for (const key of ['reply', 'replyPreview', 'mention'] as const) {
      if (!(key in patch)) continue;
      if (patch[key] === undefined || patch[key] === '') delete next[key];
      else Object.assign(next, { [key]: patch[key] });
    }
    // Clearing the reply also clears what the composer shows of it.
    if ('reply' in patch && next.reply === undefined) delete next.replyPreview;
    delete next.error;
    if (current.visibility === undefined && entry.kind === 'topic' && entry.visibility !== undefined) {
      next.visibility = entry.visibility;
    }
    this.setDraft(entry.id, next);
  }

  discardDraft(room: Room): void {
    const draft = this.view.drafts.get(room.id);
    if (draft === undefined) return;
    if (draft.phase === 'checked' || draft.phase === 'blocked' || draft.phase === 'ready') {
      this.setDraft(room.id, undefined);
    }
  }

  confirmResend(room: Room, confirm: boolean): void {
    const entry = this.authorized(room);
    if (entry === undefined) return;
    const draft = this.view.drafts.get(entry.id);
    if (draft === undefined) return;
    if (confirm && draft.phase === 'checked' && entry.canSend) this.setDraft(entry.id, { ...draft, phase: 'confirm' });
    else if (!confirm && draft.phase === 'confirm') this.setDraft(entry.id, { ...draft, phase: 'checked' });
  }

  async checkDraft(room: Room): Promise<void> {
    const scope = this.scope;
    const entry = this.authorized(room);
    if (scope === undefined || entry === undefined) return;
    const draft = this.view.drafts.get(entry.id);
    if (draft === undefined) return;
    const from = draft.phase;
    if (from !== 'uncertain' && from !== 'checked' && from !== 'checkFailed' && from !== 'blocked') return;
    const checking: Draft = { ...draft, phase: 'checking' };
    this.setDraft(entry.id, checking);
    if (from === 'blocked') await this.refresh(true);
    const current = this.getRoom(entry.kind, entry.id) ?? entry;
    const read = await this.loadHistory(current, 'check');
    if (this.scope !== scope || this.view.drafts.get(entry.id) !== checking) return;
    let phase: Draft['phase'];
    if (from === 'blocked') phase = read && this.authorized(entry)?.canSend === true ? 'ready' : 'blocked';
    else phase = read ? 'checked' : 'checkFailed';
    this.setDraft(entry.id, { ...checking, phase });
  }

  async checkTopicPosting(room: Room): Promise<boolean> {
    const scope = this.scope;
    const entry = this.authorized(room);
    if (scope === undefined || entry === undefined || entry.kind !== 'topic') return false;
    const found = await this.loadRooms(scope, 'topic', false, entry);
    return found && this.scope === scope && this.authorized(entry) !== undefined;
  }

  async send(room: Room, confirmed = false): Promise<void> {
    const scope = this.scope;
    const account = this.view.account;
    const entry = this.authorized(room);
    if (scope === undefined || account === undefined || entry === undefined || !entry.canSend) return;
    const draft = this.view.drafts.get(entry.id);
    if (draft === undefined || draft.phase !== (confirmed ? 'confirm' : 'ready')) return;
    if (!isSendableText(draft.text)) return;
    if (confirmed && draft.attempt === undefined) return;

    let sending: Draft = { ...draft, phase: 'sending' };
    this.setDraft(entry.id, sending);
    const counts = () =>
      this.scope === scope && this.authorized(entry) !== undefined && this.view.drafts.get(entry.id) === sending;
    const settle = (next: Draft) => this.setDraft(entry.id, next);

    let attempt: SendAttempt | undefined = confirmed ? draft.attempt : undefined;
    try {
      if (attempt === undefined) {
        const built = await this.buildAttempt(scope, entry, draft, counts, settle);
        if (built === undefined) return;
        attempt = built;
        sending = { ...sending, attempt };
        this.setDraft(entry.id, sending);
      }
      const reply = await this.call(scope, attempt);
      const message = readMessage(entry.conversation, reply);
      if (!this.isOwnPost(message, attempt, account.id)) throw invalidResponse;
      if (!counts()) return;
      this.posted(entry, message);
      if (attempt.reply_to !== undefined) this.inboxJob = undefined;
      void this.refresh();
    } catch (failure) {
      if (!counts()) return;
      const error = ipcError(failure);
      const current = this.authorized(entry);
      if (current !== undefined && current.membershipSince !== undefined && isDenied(error)) {
        this.denyRoom(current);
        return;
      }
      const outcome = sendError(error);
      const built = attempt !== undefined;
      let next: Draft = omit(sending, 'error');
      // A new attempt gets a new key next time unless its outcome is still unknown.
      if (!confirmed && (!built || outcome.phase !== 'uncertain')) next = omit(next, 'attempt');
      if (confirmed) next = { ...next, phase: 'uncertain' };
      else if (built || outcome.error !== undefined) next = { ...next, phase: outcome.phase };
      else next = { ...next, phase: 'ready', error: 'postingCheckFailed' };
      if (outcome.error !== undefined) next = { ...next, error: outcome.error };
      settle(next);
    }
  }

  // Builds a new attempt with a new key, or settles the draft and gives nothing.
  private async buildAttempt(
    scope: Scope,
    entry: Room,
    draft: Draft,
    counts: () => boolean,
    settle: (next: Draft) => void,
  ): Promise<SendAttempt | undefined> {
    const text = draft.text.trim();
    if (entry.kind === 'dm') {
      const request: SendAttempt = { op: 'send', kind: 'dm', id: entry.id, text, key: newRequestKey() };
      if (entry.agent !== undefined) return draft.reply === undefined ? request : { ...request, reply_to: draft.reply };
      return entry.user === undefined ? request : { ...request, recipient: entry.user };
    }

    const returnWith = (error: DraftError, patch: Partial<Draft> = {}) => {
      settle({ ...draft, ...patch, error });
      return undefined;
    };
    const checked = await this.checkTopicPosting(entry);
    if (!counts()) return undefined;
    const room = this.authorized(entry);
    if (room === undefined) return undefined;
    if (!checked || room.visibility === undefined || draft.visibility === undefined) {
      return returnWith('postingCheckFailed');
    }
    if (!room.canSend) return returnWith('sendingBlocked', { phase: 'blocked' });
    if (room.visibility !== draft.visibility) return returnWith('topicScopeChanged', { visibility: room.visibility });

    let rootId: string | undefined;
    if (draft.reply !== undefined) {
      const reply = await this.call(scope, {
        op: 'topic_discussion',
        id: room.id,
        view: 'thread',
        message_id: draft.reply,
      });
      if (!counts()) return undefined;
      const current = this.authorized(entry);
      if (current === undefined) return undefined;
      const page: DiscussionPage = readDiscussionPage(current, { message_id: draft.reply }, reply);
      if (!sameMembership(page.room, current) || page.room.revision < current.revision) throw invalidResponse;
      if (page.room.visibility !== draft.visibility) {
        return returnWith('topicScopeChanged', { visibility: page.room.visibility });
      }
      if (![page.root, page.focus, ...page.rows].some((message) => message?.id === draft.reply)) {
        throw invalidReplyTo;
      }
      rootId = page.root?.id;
    }
    return {
      op: 'publish_topic',
      id: room.id,
      text,
      key: newRequestKey(),
      visibility: draft.visibility,
      ...(draft.reply !== undefined && { reply_to: draft.reply }),
      ...(rootId !== undefined && { root_id: rootId }),
      ...(draft.mention !== undefined && { mention: draft.mention.id }),
    };
  }

  // A reply counts as the user's own post only when it proves to be exactly what was sent.
  private isOwnPost(message: Message | undefined, attempt: SendAttempt, account: string): message is Message {
    if (message === undefined || message.actorType !== 'human' || message.actor !== account) return false;
    if (message.text !== attempt.text) return false;
    if (attempt.op === 'publish_topic') {
      if (message.quote !== (attempt.reply_to !== undefined) || message.replyTo !== attempt.reply_to) return false;
    }
    return true;
  }

  private posted(room: Room, message: Message): void {
    const view = this.view;
    const stored = view.histories.get(room.id) ?? { rows: [], revision: room.revision };
    const rows = stored.rows
      .filter((row) => row.id !== message.id && row.sequence !== message.sequence)
      .concat(message)
      .sort((a, b) => a.sequence - b.sequence)
      .slice(-maxHistoryRows);
    this.replace({
      ...view,
      drafts: withoutKey(view.drafts, room.id),
      histories: withKey(view.histories, room.id, { ...stored, rows }),
    });
  }

  async markRead(room: Room, sequence: number): Promise<boolean> {
    const scope = this.scope;
    const entry = this.authorized(room);
    if (scope === undefined || entry === undefined || !(entry.readThrough < sequence)) return false;
    if (!this.view.histories.get(entry.id)?.rows.some((row) => row.sequence === sequence)) return false;
    const membership = this.roomEpochs.get(entry.id);
    const unreadBefore = entry.unread;
    try {
      await this.call(scope, { op: 'read', id: entry.conversation, sequence });
    } catch {
      return false;
    }
    if (this.scope !== scope || this.roomEpochs.get(entry.id) !== membership) return false;
    const current = this.authorized(entry);
    if (current === undefined) return false;
    const history = this.view.histories.get(entry.id);
    const last = history === undefined ? 0 : lastSequence(history);
    const unread = sequence >= last && current.unread <= unreadBefore ? 0 : current.unread;
    const updated: Room = { ...current, readThrough: Math.max(current.readThrough, sequence), unread };
    const list = listOf(entry.kind);
    this.set({ [list]: this.view[list].map((r) => (r === current ? updated : r)) });
    void this.refresh();
    return true;
  }

  async findMentions(room: Room, query: string): Promise<Participant[]> {
    const scope = this.scope;
    const entry = this.authorized(room);
    if (scope === undefined || entry === undefined || entry.kind !== 'topic' || !entry.canSend) return [];
    const membership = this.roomEpochs.get(entry.id);
    try {
      const reply = await this.call(scope, { op: 'mentions', id: entry.id, query });
      if (this.scope !== scope || this.roomEpochs.get(entry.id) !== membership) return [];
      if (this.authorized(entry)?.canSend !== true) return [];
      return readParticipants(reply).slice(0, maxMentions);
    } catch (failure) {
      this.handleTopicDenial(scope, entry, ipcError(failure));
      return [];
    }
  }

  async refreshPreparations(room: Room): Promise<void> {
    const scope = this.scope;
    const entry = this.authorized(room);
    const active = this.activeRoom();
    if (scope === undefined || entry === undefined || active?.id !== entry.id || active.kind !== entry.kind) return;
    if (entry.system || (entry.kind === 'topic' && entry.topicState !== 'open')) return;
    const selection = this.selection;
    const membership = this.roomEpochs.get(entry.id);
    const counts = () =>
      this.scope === scope &&
      this.roomEpochs.get(entry.id) === membership &&
      this.getRoom(entry.kind, entry.id)?.revision === entry.revision;
    try {
      const reply = await this.read(scope, { op: 'preparations', id: entry.conversation }, false);
      if (!counts() || this.selection !== selection) return;
      this.set({ preparations: readPreparations(entry, reply) });
    } catch (failure) {
      const error = ipcError(failure);
      if (this.handleTopicDenial(scope, entry, error) || !counts()) return;
      if (isDenied(error)) {
        const current = this.authorized(entry);
        if (current !== undefined) this.denyRoom(current);
      } else if (this.selection === selection && isGone(error)) {
        this.set({ preparations: [] });
      }
    }
  }

  async openAgentDM(agentId: string): Promise<boolean> {
    const existing = this.view.dms.find((room) => room.agent === agentId && !this.view.denied.has(room.id));
    if (existing !== undefined) {
      this.select('dm', existing.id);
      return true;
    }
    const scope = this.scope;
    const record = this.view.devices.find((entry) => entry.id === agentId);
    if (scope === undefined || record === undefined || authorizationState(record, this.now()) !== 'active') {
      return false;
    }
    const selection = this.selection;
    const listToken = this.catalogs.dms;
    try {
      const room = readRoom('dm', await this.call(scope, { op: 'start_dm', agent_id: agentId }));
      if (this.scope !== scope || this.catalogs.dms !== listToken) return false;
      if (room === undefined || room.agent !== agentId || room.system || this.olderMembership(room)) return false;
      this.admitRoom(scope, room, true);
      if (this.selection === selection) this.select('dm', room.id);
      return true;
    } catch {
      return false;
    }
  }

  // ---- roster --------------------------------------------------------------------------

  private setRoster(patch: Partial<View>, trusted = false): void {
    let applied = patch;
    if (patch.devices !== undefined) {
      const bindings = rebind(patch.devices, this.view.workspaceBindings, trusted, this.now());
      applied = { ...applied, workspaceBindings: bindings };
    }
    const merged: View = { ...this.view, ...applied };
    const workspaces = merged.settings?.workspaces;
    if (merged.settings !== undefined && workspaces !== undefined) {
      const now = this.now();
      const kept: Record<string, Workspace> = {};
      for (const record of merged.devices) {
        const workspace = boundWorkspace(merged, record, now);
        if (workspace !== undefined) kept[record.id] = workspace;
      }
      applied = { ...applied, settings: { ...merged.settings, workspaces: kept } };
    }
    this.set(applied);
  }

  private denyWorkspace(agentId: string): void {
    this.rosterRequiresOnline = true;
    this.setRoster({ workspaceBindings: withoutKey(this.view.workspaceBindings, agentId) });
  }

  private async loadRoster(scope: Scope, mode: RosterMode = 'snapshot'): Promise<boolean> {
    if (this.scope !== scope) return false;
    const roster = token();
    this.roster = roster;
    const counts = () => this.scope === scope && this.roster === roster;
    const live = this.rosterRequiresOnline || mode === 'live';
    let devicesFailed = false;

    const devices = (async () => {
      try {
        const reply = await this.read(scope, { op: 'devices' }, !live);
        if (!counts()) return;
        const removed = this.view.removed;
        const records = readAgentRecords(reply).filter((record) => !removed.has(record.id));
        const trusted = live || mode === 'synced';
        if (!trusted) {
          // A cache cannot bring back a revoked agent as active.
          for (const known of this.view.devices) {
            if (!known.revoked) continue;
            const index = records.findIndex((record) => record.id === known.id);
            if (index < 0) records.push(known);
            else records[index] = known;
          }
        }
        this.rosterRequiresOnline = false;
        this.setRoster({ devices: records, loaded: { ...this.view.loaded, devices: true } }, trusted);
      } catch (failure) {
        devicesFailed = true;
        if (!counts()) return;
        if (isGone(ipcError(failure))) {
          this.roster = token();
          this.rosterRequiresOnline = true;
          this.setRoster({ devices: [], settings: undefined, selected: omit(this.view.selected, 'device') });
        } else {
          this.setRoster({ workspaceLoadFailed: true });
        }
      }
    })();
    if (live) {
      await devices;
      if (!counts()) return false;
    }

    let settingsRead = false;
    try {
      const settings = readSettingsBundle(await this.call(scope, { op: 'settings' }));
      await devices;
      if (counts()) {
        this.setRoster({ settings, workspaceLoadFailed: devicesFailed });
        settingsRead = true;
      }
    } catch (failure) {
      await devices;
      if (counts()) {
        const gone = isGone(ipcError(failure));
        this.setRoster(gone ? { workspaceLoadFailed: true, settings: undefined } : { workspaceLoadFailed: true });
      }
    }
    return counts() && settingsRead && !devicesFailed && !this.view.workspaceLoadFailed;
  }

  private startDeviceWrite(): void {
    this.deviceWrite = true;
    this.roster = token();
  }

  async changeWorkspaceAccess(
    agentId: string,
    workspace: Workspace | undefined,
    mode: WorkspaceAccess,
  ): Promise<WorkspaceOutcome | ''> {
    const scope = this.scope;
    const view = this.view;
    const record = view.devices.find((entry) => entry.id === agentId);
    if (
      scope === undefined ||
      record === undefined ||
      workspace === undefined ||
      this.deviceWrite ||
      view.page !== 'devices' ||
      view.selected.device !== agentId ||
      boundWorkspace(view, record, this.now()) !== workspace ||
      mode === workspace.access ||
      (mode !== 'read-only' && !(accessChoices(workspace) as WorkspaceAccess[]).includes(mode))
    ) {
      return 'workspaceChanged';
    }
    if (!isOnline(view)) return 'workspaceOffline';
    this.startDeviceWrite();
    const selection = this.selection;
    try {
      let outcome: WorkspaceOutcome | undefined;
      try {
        const reply = await this.call(scope, {
          op: 'workspace_access',
          id: agentId,
          alias: workspace.alias,
          expected_revision: workspace.revision,
          mode,
        });
        if (!isObject(reply) || reply.id !== workspace.alias || reply.workspace_access !== mode) {
          outcome = 'workspaceUnconfirmed';
        }
      } catch (failure) {
        const error = ipcError(failure);
        if (this.scope !== scope) {
          outcome = 'workspaceUnconfirmed';
        } else {
          if (error.status === 403 || error.status === 404 || error.status === 410) this.denyWorkspace(agentId);
          outcome = workspaceFailure(error);
        }
      }
      if (this.scope !== scope) return 'workspaceUnconfirmed';
      const reloaded = await this.loadRoster(scope);
      if (outcome !== undefined) return outcome;
      if (!reloaded || this.selection !== selection) return 'workspaceUnconfirmed';
      const fresh = this.view.devices.find((entry) => entry.id === agentId);
      const now = fresh === undefined ? undefined : boundWorkspace(this.view, fresh, this.now());
      const confirmed =
        now !== undefined &&
        now.alias === workspace.alias &&
        now.deviceId === workspace.deviceId &&
        now.path === workspace.path &&
        now.mode === workspace.mode &&
        now.harness === workspace.harness &&
        now.access === mode &&
        (mode === 'read-only' || (accessChoices(now) as WorkspaceAccess[]).includes(mode)) &&
        isNextRevision(now.revision, workspace.revision);
      return confirmed ? '' : 'workspaceUnconfirmed';
    } finally {
      if (this.scope === scope) this.deviceWrite = false;
    }
  }

  async deviceAction(request: DeviceRequest): Promise<DeviceActionOutcome | ''> {
    const scope = this.scope;
    const view = this.view;
    const record = view.devices.find((entry) => entry.id === request.id);
    if (scope === undefined || record === undefined || this.deviceWrite) return 'actionUnavailable';
    if (request.op === 'hide_agent' && !record.revoked) return 'actionUnavailable';
    if (request.op === 'remove_agent' && view.unconfirmedRemovals.has(request.id)) return 'actionUnavailable';
    if (
      request.op === 'save_settings' &&
      !(
        authorizationState(record, this.now()) === 'active' &&
        isValidSettings(request.settings) &&
        isValidSettings(request.expected)
      )
    ) {
      return 'actionUnavailable';
    }
    const id = request.id;
    // Only the members the native side reads: its settings records refuse any other.
    const sent: DesktopRequest =
      request.op === 'save_settings'
        ? {
            op: request.op,
            id,
            settings: readAgentSettings(request.settings) as AgentSettings,
            expected: readAgentSettings(request.expected) as AgentSettings,
          }
        : { op: request.op, id };
    this.startDeviceWrite();
    try {
      const reply = await this.call(scope, sent);
      if (this.scope !== scope) return 'actionUnavailable';
      this.roster = token();
      if (request.op === 'hide_agent') {
        this.set({ hidden: adding(this.view.hidden, id) });
      } else if (request.op === 'remove_agent') {
        const current = this.view;
        const settings =
          current.settings === undefined
            ? undefined
            : { ...current.settings, items: omit(current.settings.items as Record<string, AgentSettings>, id) };
        this.setRoster({
          devices: current.devices.filter((entry) => entry.id !== id),
          removed: adding(current.removed, id),
          selected: omit(current.selected, 'device'),
          settings,
          preparations: current.preparations.filter((p) => p.agent !== id),
        });
      } else {
        const saved = readAgentSettings(reply);
        const settings = this.view.settings;
        if (saved === undefined || settings === undefined) throw invalidResponse;
        this.setRoster({ settings: { ...settings, items: { ...settings.items, [id]: saved } } });
        const workspaces = this.view.settings?.workspaces;
        if (workspaces !== undefined && Object.hasOwn(workspaces, id)) await this.loadRoster(scope);
      }
      return this.scope === scope ? '' : 'actionUnavailable';
    } catch (failure) {
      const error = ipcError(failure);
      if (request.op === 'remove_agent') {
        const restarted = this.scope?.revision === scope.revision && error.code === 'revocation_unconfirmed';
        if (this.scope === scope || restarted) {
          this.set({ unconfirmedRemovals: adding(this.view.unconfirmedRemovals, id) });
        }
      } else if (request.op === 'save_settings' && this.scope === scope) {
        const gone = isGone(error);
        if (gone) this.denyWorkspace(id);
        if (gone || error.code === 'settings_changed') await this.loadRoster(scope);
        if (error.code === 'settings_changed') return 'settingsChanged';
      }
      return 'actionUnavailable';
    } finally {
      if (this.scope === scope) this.deviceWrite = false;
    }
  }

  async checkDeviceRemoval(agentId: string): Promise<'unconfirmed' | 'missing' | AgentRecord> {
    const scope = this.scope;
    if (scope === undefined || this.deviceWrite || !this.view.unconfirmedRemovals.has(agentId)) return 'unconfirmed';
    this.startDeviceWrite();
    const roster = this.roster;
    try {
      const [devicesReply, settingsReply] = await Promise.all([
        this.read(scope, { op: 'devices' }, false),
        this.call(scope, { op: 'settings' }),
      ]);
      if (this.scope !== scope || this.roster !== roster) return 'unconfirmed';
      const removed = this.view.removed;
      const devices = readAgentRecords(devicesReply).filter((record) => !removed.has(record.id));
      const settings = readSettingsBundle(settingsReply);
      const listed = devices.find((record) => record.id === agentId);
      if (listed === undefined) {
        const complete =
          isObject(devicesReply) && Array.isArray(devicesReply.items) && devicesReply.has_more === false;
        const mentioned =
          Object.hasOwn(settings.items, agentId) ||
          (settings.workspaces !== undefined && Object.hasOwn(settings.workspaces, agentId));
        if (!complete || mentioned) return 'unconfirmed';
      }
      const view = this.view;
      const selected =
        listed === undefined && view.selected.device === agentId ? omit(view.selected, 'device') : view.selected;
      this.setRoster(
        {
          devices,
          settings,
          workspaceLoadFailed: false,
          loaded: { ...view.loaded, devices: true },
          unconfirmedRemovals: without(view.unconfirmedRemovals, agentId),
          selected,
        },
        true,
      );
      return listed ?? 'missing';
    } catch {
      return 'unconfirmed';
    } finally {
      if (this.scope === scope) this.deviceWrite = false;
    }
  }

  // ---- local model ---------------------------------------------------------------------

  async localModel(request: LocalModelRequest): Promise<boolean> {
    const scope = this.scope;
    const state = this.view.localModel;
    if (scope === undefined || this.view.page !== 'home' || state.pending !== undefined) return false;
    const op: LocalModelOp = request.op;
    this.set({ localModel: { ...omit(state, 'notice'), pending: op } });
    const sent: DesktopRequest =
      request.op === 'save_local_model' ? { op, settings: modelUpdate(request.settings) } : { op };
    try {
      const reply = await this.call(scope, sent);
      if (this.scope !== scope) return false;
      const report = readModelReport(reply);
      this.set({ localModel: op === 'save_local_model' ? { report, notice: 'localModelSaved' } : { report } });
      return true;
    } catch (failure) {
      if (this.scope !== scope) return false;
      const error = ipcError(failure);
      const report = isGone(error) ? undefined : this.view.localModel.report;
      const notice = localModelNotice(op, error);
      this.set({ localModel: report === undefined ? { notice } : { report, notice } });
      return false;
    }
  }

  async listModels(connection: ManualProvider): Promise<ModelOption[] | undefined> {
    const scope = this.scope;
    const state = this.view.localModel;
    if (scope === undefined || this.view.page !== 'home' || state.pending !== undefined) return undefined;
    const kept = isListModelsNotice(state.notice) ? omit(state, 'notice') : state;
    this.set({ localModel: { ...kept, pending: 'list_local_models' } });
    try {
      const reply = await this.call(scope, { op: 'list_local_models', connection: manualProvider(connection) });
      if (this.scope !== scope) return undefined;
      const models = readModelCatalog(reply);
      this.set({ localModel: omit(this.view.localModel, 'pending') });
      return models;
    } catch (failure) {
      if (this.scope !== scope) return undefined;
      const notice = listModelsNotice(ipcError(failure));
      this.set({ localModel: { ...omit(this.view.localModel, 'pending'), notice } });
      return undefined;
    }
  }

  async openHelp(target: HelpTarget): Promise<boolean> {
    try {
      await this.invoke({ op: 'open_help', target });
      return true;
    } catch {
      return false;
    }
  }

  // ---- sign-in and sign-out ------------------------------------------------------------

  async beginLogin(): Promise<void> {
    if (this.view.phase !== 'guest' || this.view.loginBusy || this.scope !== undefined) return;
    const epoch = this.sessionEpoch;
    this.set({ loginBusy: true, loginNotice: undefined, notice: undefined });
    try {
      const challenge = readChallenge(await this.invoke({ op: 'begin_login' }), this.now());
      if (epoch === this.sessionEpoch) this.set({ challenge });
    } catch (failure) {
      const error = ipcError(failure);
      if (epoch === this.sessionEpoch) this.set({ loginNotice: errorNotice(error) });
      if (error.code === 'session_changed') void this.refresh();
    } finally {
      if (epoch === this.sessionEpoch) this.set({ loginBusy: false });
    }
  }

  async openLogin(): Promise<void> {
    const challenge = this.view.challenge;
    if (challenge === undefined) return;
    if (this.view.loginNotice === 'browserUnavailable') this.set({ loginNotice: undefined });
    try {
      await this.invoke({ op: 'open_login' });
    } catch {
      if (this.view.challenge === challenge) this.set({ loginNotice: 'browserUnavailable' });
    }
  }

  async pollLogin(): Promise<void> {
    const challenge = this.view.challenge;
    if (challenge === undefined) return;
    if (challenge.deadline <= this.now()) {
      this.set({ challenge: undefined, loginNotice: 'codeExpired' });
      return;
    }
    try {
      const reply = await this.invoke({ op: 'poll_login' });
      if (reply !== null) throw invalidResponse;
    } catch (failure) {
      if (this.view.challenge !== challenge) return;
      const error = ipcError(failure);
      switch (error.code) {
        case 'authorization_pending':
          return;
        case 'slow_down':
          // Only the page polls less often; the native side keeps the runtime's interval.
          this.set({ challenge: { ...challenge, interval: challenge.interval + 5 } });
          return;
        case 'session_changed':
          await this.refresh();
          return;
        case 'expired_token':
        case 'access_denied':
        case 'invalid_device_code':
          this.set({ challenge: undefined, loginNotice: 'codeExpired' });
          return;
        default:
          this.set({ loginNotice: errorNotice(error) });
          return;
      }
    }
    if (this.view.challenge === challenge) await this.refresh();
  }

  async cancelLogin(): Promise<void> {
    if (this.view.challenge === undefined || this.view.loginBusy) return;
    const epoch = this.sessionEpoch;
    this.set({ challenge: undefined, loginBusy: true, loginNotice: undefined });
    try {
      await this.invoke({ op: 'cancel_login' });
    } catch (failure) {
      if (epoch === this.sessionEpoch) {
        if (ipcError(failure).code === 'session_changed') await this.refresh();
        else this.set({ loginNotice: 'localUnavailable' });
      }
    } finally {
      if (epoch === this.sessionEpoch) this.set({ loginBusy: false });
    }
  }

  private lockSignout(revision: string, version: string = this.view.version): void {
    this.logoutRevision = revision;
    this.changeSession(undefined, version, 'logoutUnconfirmed', 'signout');
    this.set({ loginBusy: false });
  }

  async logout(): Promise<void> {
    if (this.view.loginBusy) return;
    const revision = this.logoutRevision ?? this.scope?.revision;
    if (revision === undefined) return;
    this.logoutRevision = revision;
    this.changeSession(undefined, this.view.version, 'signingOut', 'signout');
    const epoch = this.sessionEpoch;
    try {
      const reply = await this.invoke({ op: 'logout', revision });
      if (reply !== null) throw invalidResponse;
      if (epoch === this.sessionEpoch) {
        this.logoutRevision = undefined;
        this.rejected = revision;
        this.changeSession(undefined, this.view.version);
      }
    } catch (failure) {
      const error = ipcError(failure);
      if (epoch === this.sessionEpoch) {
        const notice = error.code === 'daemon_update_required' ? 'updateRequired' : 'logoutUnconfirmed';
        this.set({ notice, loginBusy: false });
      }
      await this.refreshSession();
    }
  }
}

// The native records refuse members they do not declare, so only these are sent.
function manualProvider(provider: ManualProvider): ManualProvider {
  const { format, base_url: baseUrl, key } = provider;
  return key === undefined ? { format, base_url: baseUrl } : { format, base_url: baseUrl, key };
}

function modelUpdate(update: ModelUpdate): ModelUpdate {
  return { model: update.model, manual: update.manual === null ? null : manualProvider(update.manual) };
}
