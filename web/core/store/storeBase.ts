// The store's state and session: the snapshot and its listeners, the calls with their
// session guard, session checks and changes and the document handshake. The layers above
// (sign-in, inbox, conversations, roster, sync) each extend this one.

import { invokeDesktop, ipcError, type DesktopCall, type DesktopRequest, type ErrorValue } from '../ipc';
import type { Contact, Room } from '../records';
import { readDeniedRooms, writeDeniedRooms, type KeyValueStorage } from './denials';
import type { SessionNotice } from './notices';
import type { ContactReader, RoomReader } from './roomReader';
import { readSessionReply } from './session';
import { omit, sameData, token, type Token } from './values';
import { initialView, isCutList, type Phase, type View } from './view';

export type InboxDirection = 'next' | 'previous';

export interface StoreOptions {
  // The clock, in milliseconds since the epoch.
  readonly now?: () => number;
}

export interface Scope {
  readonly revision: string;
}

export type ListName = 'topics' | 'dms';

export interface MembershipRecord {
  readonly membershipSince?: string | undefined;
}

export interface SyncJob {
  readonly scope: Scope;
  readonly explicit: boolean;
  task: Promise<void>;
}

export interface InboxJob {
  readonly cursor: string | undefined;
  task: Promise<void>;
}

// What a list's last merge took in and left: the bridge's answer (the very value again when
// not a byte changed) and the list it made. Merging the same answer again over the same inputs
// gives that very list, so the merge is skipped; any input changed meanwhile makes it run.
export interface ListMerge<T> {
  readonly reply: unknown;
  readonly list: readonly T[];
}

// Whether `merge` took in this very answer and made the list `view` shows, and the list's
// flags still say what that answer does.
export function mergeStands(
  view: View,
  list: ListName | 'contacts',
  merge: ListMerge<unknown> | undefined,
  reply: unknown,
): boolean {
  return (
    merge !== undefined &&
    merge.reply === reply &&
    merge.list === view[list] &&
    view.loaded[list] === true &&
    view.listFailed[list] === undefined &&
    (view.listsCut[list] === true) === isCutList(reply)
  );
}

// A room list's merge also takes in the denied rooms, the memberships and the read marks.
export interface RoomMerge extends ListMerge<Room> {
  readonly live: boolean;
  readonly denied: ReadonlySet<string>;
  readonly memberships: Token;
  readonly marks: Token;
}

// A read sent for a session before this store took the session over: its reply answers the
// store's first identical request, which is then not sent again.
export interface SentAhead {
  readonly request: DesktopRequest;
  readonly reply: Promise<unknown>;
}

// A session that the sign-in screen's store found: the check's revision and version, and the
// reads of the session's first load sent since the check answered.
export interface FoundSession {
  readonly revision: string;
  readonly version: string;
  readonly ahead: SentAhead[];
}

// The first load's first read, as it sends it: the account, cacheable.
export function accountAhead(revision: string): DesktopRequest {
  return { op: 'account', snapshot: true, revision };
}

// The first load's reads once the account is read, as it sends them: the inbox, then the
// room lists (live while the denied rooms stored for the session cannot be trusted), the
// roster, the contacts and the unread count.
export function listsAhead(revision: string, roomsLive: boolean): DesktopRequest[] {
  return [
    { op: 'inbox', revision },
    { op: 'topics', snapshot: !roomsLive, revision },
    { op: 'dms', snapshot: !roomsLive, revision },
    { op: 'devices', snapshot: true, revision },
    { op: 'settings', revision },
    { op: 'contacts', snapshot: true, revision },
    { op: 'unread', snapshot: true, revision },
  ];
}

interface ReadyMemo {
  readonly document: string;
  readonly revision: string | null;
}

export const sessionChanged: ErrorValue = Object.freeze({ status: 409, code: 'session_changed' });

const optionalViewKeys = ['inboxSource', 'account', 'settings', 'challenge', 'loginNotice', 'notice'] as const;

export abstract class StoreBase {
  protected ipc: DesktopCall;
  protected denialStorage: KeyValueStorage | undefined;
  protected now: () => number;
  protected view: View = initialView();
  protected readonly listeners = new Set<() => void>();

  protected scope: Scope | undefined;
  protected rejected: string | undefined;
  protected logoutRevision: string | undefined;
  protected ready: ReadyMemo | undefined;
  // The document of the last handshake whose send failed: the next refresh repeats it.
  protected readyRetry: string | undefined;
  protected sessionJob: Promise<void> | undefined;
  // Set while the check that found this store's session stands for its next session check.
  protected sessionFound = false;
  // Reads the previous store sent for the session's first load; they serve that load only.
  protected sentAhead: SentAhead[] = [];
  protected syncJob: SyncJob | undefined;
  protected inboxJob: InboxJob | undefined;
  protected requests = new Map<string, Token>();
  protected roster: Token = token();
  protected deviceWrite = false;
  protected rosterRequiresOnline = false;
  protected sessionEpoch: Token = token();
  protected selection: Token = token();
  protected catalogs: Record<ListName, Token> = { topics: token(), dms: token() };
  // Made by the first list read of a session: the sign-in screen has none.
  protected roomReaders: Partial<Record<ListName, RoomReader>> = {};
  protected contactReader: ContactReader | undefined;
  protected roomEpochs = new Map<string, MembershipRecord>();
  // Replaced by every change of `roomEpochs`.
  protected memberships: Token = token();
  protected roomMerges: Partial<Record<ListName, RoomMerge>> = {};
  protected contactMerge: ListMerge<Contact> | undefined;
  protected timeouts = new Map<string, number>();
  protected roomsRequireOnline = false;
  // Set once another store continues this one's session: from then on this one neither
  // sends nor changes anything.
  protected retired = false;

  constructor(ipc: DesktopCall = invokeDesktop, denialStorage?: KeyValueStorage, options: StoreOptions = {}) {
    this.ipc = ipc;
    this.denialStorage = denialStorage;
    this.now = options.now ?? (() => Date.now());
  }

  // Takes over a store that holds no session of its own yet (the sign-in screen's): its
  // view, so the screen shown stays until this store's own session check, the handshake
  // already made and a rejected or unfinished sign-out.
  protected continueFrom(previous: StoreBase): void {
    this.ipc = previous.ipc;
    this.denialStorage = previous.denialStorage;
    this.now = previous.now;
    this.view = previous.view;
    this.rejected = previous.rejected;
    this.logoutRevision = previous.logoutRevision;
    this.ready = previous.ready;
    this.readyRetry = previous.readyRetry;
    previous.retired = true;
  }

  // Opens the session that the previous store's check found, as that check would have: the
  // check stands for this store's first one, and each read sent ahead answers the first
  // identical read.
  protected openFound(found: FoundSession): void {
    this.changeSession(found.revision, found.version);
    this.sessionFound = true;
    this.sentAhead = [...found.ahead];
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

  protected replace(next: View): void {
    if (this.retired) return;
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

  protected set(patch: Partial<View>): void {
    this.replace({ ...this.view, ...patch });
  }

  // For answers of the refresh loop: one that holds nothing new changes nothing, so no
  // view renders again.
  protected setChanged(patch: Partial<View>): void {
    const view = this.view as unknown as Record<string, unknown>;
    const changed = Object.entries(patch).some(([key, value]) => !sameData(view[key], value));
    if (changed) this.set(patch);
  }

  // ---- calls ---------------------------------------------------------------------------

  protected invoke(request: DesktopRequest): Promise<unknown> {
    if (this.retired) return Promise.reject(sessionChanged);
    try {
      return Promise.resolve(this.ipc(request));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  protected async call(scope: Scope, request: DesktopRequest): Promise<unknown> {
    if (scope !== this.scope) throw sessionChanged;
    try {
      const sent = { ...request, revision: scope.revision };
      return await (this.takeAhead(sent) ?? this.invoke(sent));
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

  private takeAhead(request: DesktopRequest): Promise<unknown> | undefined {
    const index = this.sentAhead.findIndex((ahead) => sameData(ahead.request, request));
    if (index < 0) return undefined;
    return this.sentAhead.splice(index, 1)[0]?.reply;
  }

  // A cacheable read is answered from the runtime's snapshot; a miss is read live once.
  protected async read(scope: Scope, request: DesktopRequest, snapshot = true): Promise<unknown> {
    try {
      return await this.call(scope, { ...request, snapshot });
    } catch (failure) {
      const error = ipcError(failure);
      if (snapshot && error.code === 'cache_miss') return this.call(scope, { ...request, snapshot: false });
      throw error;
    }
  }

  // ---- session -------------------------------------------------------------------------

  protected storage = (): KeyValueStorage | undefined => {
    this.denialStorage ??= globalThis.localStorage;
    return this.denialStorage;
  };

  protected changeSession(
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
    this.sessionFound = false;
    this.sentAhead = [];
    this.inboxJob = undefined;
    this.sessionEpoch = token();
    this.roster = token();
    this.selection = token();
    this.catalogs = { topics: token(), dms: token() };
    this.roomReaders = {};
    this.contactReader = undefined;
    this.requests = new Map();
    this.timeouts = new Map();
    this.roomEpochs = new Map();
    this.memberships = token();
    this.roomMerges = {};
    this.contactMerge = undefined;
    this.deviceWrite = false;
    this.rosterRequiresOnline = false;
    this.replace({ ...initialView(version, phase), denied, notice, loginBusy: phase === 'signout' });
  }

  protected reject(scope: Scope): void {
    if (scope !== this.scope) return;
    this.rejected = scope.revision;
    this.changeSession(undefined, this.view.version, 'sessionEnded');
  }

  protected saveDenials(revision: string, denied: ReadonlySet<string>, force = false): void {
    if (this.roomsRequireOnline && !force) return;
    this.roomsRequireOnline = !writeDeniedRooms(this.storage, revision, denied);
  }

  protected refreshSession(): Promise<void> {
    if (this.sessionJob !== undefined) return this.sessionJob;
    if (this.sessionFound) {
      this.sessionFound = false;
      return Promise.resolve();
    }
    const job = this.checkSession().finally(() => {
      if (this.sessionJob === job) this.sessionJob = undefined;
    });
    this.sessionJob = job;
    return job;
  }

  protected async checkSession(): Promise<void> {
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

  protected lockSignout(revision: string, version: string = this.view.version): void {
    this.logoutRevision = revision;
    this.changeSession(undefined, version, 'logoutUnconfirmed', 'signout');
    this.set({ loginBusy: false });
  }

  // ---- document handshake --------------------------------------------------------------

  shellReady(view: View, document: string): void {
    if (view !== this.view) return;
    this.sendShellReady(document);
  }

  protected sendShellReady(document: string): void {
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
  protected retryShellReady(): void {
    if (this.readyRetry !== undefined && this.ready === undefined) this.sendShellReady(this.readyRetry);
  }
}
