// The refresh loop: one deduplicated sync job per session, then the reads it makes due.

import { ipcError, isGone, type ErrorValue } from '../ipc';
import { invalidResponse, isObject, readAccount, readUnreadCount, time, type UnreadCount } from '../records';
import { authorizationState } from './authorization';
import { withoutUnreachable } from './draft';
import { errorNotice } from './notices';
import { ContactReader, isLongAnswer } from './roomReader';
import { RosterStore, type RosterMode } from './rosterStore';
import { mergeStands, type Scope, type SyncJob } from './storeBase';
import { afterNextFrame, type Token } from './values';
import { hasListFailure, isCutList, isOnline, withListCut, withListFailure, type View } from './view';

export abstract class SyncStore extends RosterStore {
  // ---- refresh loop --------------------------------------------------------------------

  refresh(explicit = false): Promise<void> {
    this.retryShellReady();
    return this.startRefresh(explicit);
  }

  protected async startRefresh(explicit: boolean): Promise<void> {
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

  protected async runSync(scope: Scope, explicit: boolean): Promise<void> {
    try {
      if (this.view.account === undefined) {
        await this.load(scope, this.deviceWrite ? undefined : this.roster);
        if (this.scope !== scope) return;
        // What was sent ahead for the first load and not asked for is not kept.
        this.sentAhead = [];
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
      if (synced) {
        const drafts = withoutUnreachable(this.view.drafts);
        if (drafts !== this.view.drafts) this.set({ drafts });
      }
      if (synced && this.roomsRequireOnline) this.saveDenials(scope.revision, this.view.denied, true);
      if (synced !== this.view.synced) {
        const cleared = synced && this.view.notice === 'refreshFailed' && !hasListFailure(this.view);
        const notice = cleared ? undefined : this.view.notice;
        this.set({ synced, notice });
      }
      await this.load(scope, rosterToken, explicit, synced);
    } finally {
      if (this.scope === scope && this.view.syncing) this.set({ syncing: false });
    }
  }

  protected async load(scope: Scope, rosterToken: Token | undefined, explicit = false, synced?: boolean): Promise<void> {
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
    if (shown === undefined) this.set({ account, notice: undefined });
    else this.setChanged({ account });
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
    const marks = this.readMarks;
    const rosterDue = rosterToken !== undefined && rosterToken === this.roster && !this.deviceWrite;
    await Promise.all([
      this.loadRooms(scope, 'topic', explicit),
      this.loadRooms(scope, 'dm', explicit),
      rosterDue ? this.loadRoster(scope, mode) : undefined,
      this.loadContacts(scope),
      this.loadPart(scope, 'unread', (reply) => ({ unread: this.unreadAnswer(readUnreadCount(reply), marks) }), {
        unread: null,
      }),
    ]);
    if (this.scope !== scope) return;
    if (synced === true) this.showListFailures();
    const room = this.activeRoom();
    if (room !== undefined) await this.loadHistory(room, 'background');
  }

  // A list whose read failed (an answer that could not be read, say) stays as it was
  // shown. With the runtime answering otherwise, the toolbar says online: the banner says
  // the refresh did not finish, until every list is read again.
  private showListFailures(): void {
    const failing = hasListFailure(this.view);
    const notice = this.view.notice;
    if (failing && notice === undefined) this.set({ notice: 'refreshFailed' });
    else if (!failing && notice === 'refreshFailed') this.set({ notice: undefined });
  }

  // A count read while a read mark landed may predate it: it can lower the badge, never raise it.
  private unreadAnswer(answer: UnreadCount | undefined, marks: Token): number | null {
    const shown = this.view.unread;
    if (answer === undefined) return shown;
    this.unreadCounted = answer.counted;
    if (marks === this.readMarks || shown === null) return answer.count;
    return Math.min(answer.count, shown);
  }

  protected async loadContacts(scope: Scope): Promise<void> {
    try {
      const reply = await this.read(scope, { op: 'contacts' });
      if (this.scope !== scope) return;
      // The very answer merged last, over the list it made: nothing to read or compare.
      if (mergeStands(this.view, 'contacts', this.contactMerge, reply)) return;
      const reader = (this.contactReader ??= new ContactReader());
      if (isLongAnswer(reply) && !reader.holds(reply)) {
        await afterNextFrame();
        if (this.scope !== scope) return;
      }
      const read = reader.read(reply);
      const shown = this.view.contacts;
      // The list shown stays the same object when no contact changed.
      const contacts = read.length === shown.length && read.every((contact, index) => contact === shown[index]) ? shown : read;
      const listFailed = withListFailure(this.view.listFailed, 'contacts', false);
      const listsCut = withListCut(this.view.listsCut, 'contacts', isCutList(reply));
      this.setChanged({ contacts, loaded: { ...this.view.loaded, contacts: true }, listFailed, listsCut });
      this.contactMerge = { reply, list: this.view.contacts };
    } catch (failure) {
      if (this.scope !== scope) return;
      if (isGone(ipcError(failure))) this.set({ contacts: [] });
      else this.setChanged({ listFailed: withListFailure(this.view.listFailed, 'contacts', true) });
    }
  }

  protected async loadPart(
    scope: Scope,
    op: string,
    make: (reply: unknown) => Partial<View>,
    fallback: Partial<View>,
  ): Promise<void> {
    try {
      const reply = await this.read(scope, { op });
      if (this.scope !== scope) return;
      this.setChanged(make(reply));
    } catch (failure) {
      if (this.scope === scope && isGone(ipcError(failure))) this.set(fallback);
    }
  }
}
