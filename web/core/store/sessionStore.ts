// The store of the sign-in and session screens: the session check and sign-in alone. A
// session it finds is shown by the workspace's store (DesktopStore.following), whose code
// loads when sign-in starts or a session is found, so a guest never loads it.

import type { DesktopCall } from '../ipc';
import type { KeyValueStorage } from './denials';
import type { SessionNotice } from './notices';
import { SignInStore } from './signInStore';
import type { StoreOptions } from './storeBase';
import type { Phase } from './view';

export interface WorkspaceHooks {
  // Sign-in started: the workspace will likely be needed soon.
  readonly prepare: () => void;
  // A session was found: the workspace's store should take over.
  readonly open: () => void;
}

export class SessionStore extends SignInStore {
  private readonly hooks: WorkspaceHooks;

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
      this.hooks.open();
      return;
    }
    super.changeSession(revision, version, notice, phase);
  }
}
