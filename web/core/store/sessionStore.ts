// The store of the sign-in and session screens: the session check and sign-in alone. A
// session it finds is shown by the workspace's store (DesktopStore.following), whose code
// loads when sign-in starts or a session is found, so a guest never loads it. The reads of
// the session's first load go out meanwhile, in the load's order: the account when the check
// finds the session, the inbox and the lists once the account is read.

import type { DesktopCall, DesktopRequest } from '../ipc';
import { readAccount } from '../records/account';
import { readDeniedRooms, type KeyValueStorage } from './denials';
import type { SessionNotice } from './notices';
import { SignInStore } from './signInStore';
import { accountAhead, listsAhead, type FoundSession, type StoreOptions } from './storeBase';
import type { Phase } from './view';

export interface WorkspaceHooks {
  // Sign-in started: the workspace will likely be needed soon.
  readonly prepare: () => void;
  // A session was found: the workspace's store should take over.
  readonly open: () => void;
}

export class SessionStore extends SignInStore {
  private readonly hooks: WorkspaceHooks;
  private found: FoundSession | undefined;

  constructor(hooks: WorkspaceHooks, ipc?: DesktopCall, denialStorage?: KeyValueStorage, options?: StoreOptions) {
    super(ipc, denialStorage, options);
    this.hooks = hooks;
  }

  refresh(): Promise<void> {
    if (this.retired) return Promise.resolve();
    this.retryShellReady();
    return this.refreshSession();
  }

  override beginLogin(): Promise<void> {
    if (this.view.phase === 'guest') this.hooks.prepare();
    return super.beginLogin();
  }

  // Without a session this store changes phase itself; with one, the screen shown stays
  // until the workspace's store takes the session over and opens it.
  protected override changeSession(
    revision: string | undefined,
    version: string,
    notice?: SessionNotice,
    phase?: Phase,
  ): void {
    if (revision !== undefined && phase !== 'signout') {
      if (this.found?.revision === revision) {
        this.found = { ...this.found, version };
      } else {
        this.found = { revision, version, ahead: [] };
        const account = this.sendAhead(accountAhead(revision));
        // An account that fails or cannot be read ends the first load there: nothing more goes.
        account
          .then((reply) => {
            if (this.found?.revision !== revision || this.retired) return;
            readAccount(reply);
            const roomsLive = !readDeniedRooms(this.storage, revision).trusted;
            for (const request of listsAhead(revision, roomsLive)) this.sendAhead(request);
          })
          .catch(() => undefined);
      }
      this.hooks.open();
      return;
    }
    this.found = undefined;
    super.changeSession(revision, version, notice, phase);
  }

  // A failure is the workspace's store's to handle, when it asks for the answer.
  private sendAhead(request: DesktopRequest): Promise<unknown> {
    const reply = this.invoke(request);
    reply.catch(() => undefined);
    this.found?.ahead.push({ request, reply });
    return reply;
  }

  // The session the last check found, for the workspace's store; none when a later check
  // found none.
  takeFound(): FoundSession | undefined {
    const found = this.found;
    this.found = undefined;
    return found;
  }
}
