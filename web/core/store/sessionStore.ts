// The store of the sign-in and session screens: the session check and sign-in alone. A
// session it finds is shown by the workspace's store (DesktopStore.following), whose code
// loads when sign-in starts or a session is found, so a guest never loads it. The session's
// first read, the account, goes out when the check finds the session, while that code loads.

import type { DesktopCall } from '../ipc';
import type { KeyValueStorage } from './denials';
import type { SessionNotice } from './notices';
import { SignInStore } from './signInStore';
import { accountAhead, type FoundSession, type StoreOptions } from './storeBase';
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
  // until the workspace's store has checked the session again and opens it.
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
        const request = accountAhead(revision);
        const reply = this.invoke(request);
        // Its failure is the workspace's store's to handle, when it asks.
        reply.catch(() => undefined);
        this.found = { revision, version, ahead: { request, reply } };
      }
      this.hooks.open();
      return;
    }
    this.found = undefined;
    super.changeSession(revision, version, notice, phase);
  }

  // The session the last check found, for the workspace's store; none when a later check
  // found none.
  takeFound(): FoundSession | undefined {
    const found = this.found;
    this.found = undefined;
    return found;
  }
}
