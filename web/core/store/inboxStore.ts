// The inbox page's listing and its cursor stack: the first layer that only a session uses.

import { ipcError, isGone } from '../ipc';
import { readInboxListing } from '../records';
import { SignInStore } from './signInStore';
import type { InboxDirection, InboxJob } from './storeBase';

export abstract class InboxStore extends SignInStore {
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
        if (counts()) this.setChanged({ inbox: { cursors, data } });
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

  protected invalidateInbox(topic: string): void {
    const shows = this.view.inbox.data?.items.some((item) => item.topic === topic) ?? false;
    if (!shows && this.inboxJob === undefined) return;
    this.inboxJob = undefined;
    if (shows) this.set({ inbox: { cursors: [] } });
    queueMicrotask(() => void this.refreshInbox());
  }
}
