// Sign-in and sign-out: the layer that both the sign-in screen's store and the signed-in
// workspace's store share, so a sign-out left unconfirmed before a reload is finished from
// the session screen without the workspace's code.

import { ipcError } from '../ipc';
import { invalidResponse } from '../records/values';
import { errorNotice } from './notices';
import { readChallenge } from './session';
import { StoreBase } from './storeBase';

export abstract class SignInStore extends StoreBase {
  // The refresh loop's tick: a later layer decides what it reads besides the session.
  abstract refresh(explicit?: boolean): Promise<void>;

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

  async logout(): Promise<void> {
    if (this.view.loginBusy) return;
    const revision = this.logoutRevision ?? this.scope?.revision;
    if (revision === undefined) return;
    this.logoutRevision = revision;
    // The person chose to leave: the drafts of the account go with its session.
    this.set({ drafts: new Map() });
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
