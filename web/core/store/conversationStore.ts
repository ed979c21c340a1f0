// Conversations: navigation, histories, opening an inbox item, read marks, mentions,
// preparations and a new direct message with an agent.

import { ipcError, isDenied, isGone, type DesktopRequest, type ErrorValue } from '../ipc';
import {
  invalidResponse,
  isObject,
  readDiscussionPage,
  readHistoryPage,
  readParticipants,
  readPreparations,
  readRoom,
  type HistoryPage,
  type Participant,
  type Room,
  type RoomKind,
} from '../records';
import { authorizationState } from './authorization';
import { listOf, RoomStore, sameMembership } from './roomStore';
import { omit, sameData, token, withKey } from './values';
import type { Page } from './view';

export type HistoryMode = 'check' | 'open' | 'background';

const topicForbidden: ErrorValue = Object.freeze({ status: 403, code: 'forbidden' });
const messageUnavailable: ErrorValue = Object.freeze({ status: 404, code: 'topic_message_unavailable' });
const liveRereadMillis = 30_000;
const maxMentions = 8;

function lastSequence(page: HistoryPage): number {
  return page.rows.at(-1)?.sequence ?? 0;
}

interface HistoryRead {
  readonly kind: RoomKind;
  readonly conversation: string;
  readonly page: HistoryPage;
}

export abstract class ConversationStore extends RoomStore {
  private readonly historyReads = new WeakMap<object, HistoryRead>();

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

  // ---- histories ----------------------------------------------------------------------

  protected async loadHistory(room: Room, mode: HistoryMode = 'check'): Promise<boolean> {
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
        return counts() && this.takeHistory(entry, this.readHistory(entry, reply), true);
      }
      const reply = await this.read(scope, query, true);
      if (!counts()) return false;
      const taken = this.takeHistory(entry, this.readHistory(entry, reply), false);
      if (entry.kind === 'topic' && counts()) {
        const now = this.now();
        const due = this.timeouts.get(entry.id);
        if (mode === 'open' || due === undefined || now >= due) {
          this.timeouts.set(entry.id, now + liveRereadMillis);
          const fresh = await this.read(scope, query, false);
          if (counts()) this.takeHistory(entry, this.readHistory(entry, fresh), true);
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

  // The page read from a history answer, kept as long as the answer is: the open room is read
  // on every tick, and the bridge gives back the very answer when not a byte of it changed.
  private readHistory(room: Room, reply: unknown): HistoryPage {
    if (typeof reply !== 'object' || reply === null) return readHistoryPage(room, reply);
    const known = this.historyReads.get(reply);
    if (known !== undefined && known.kind === room.kind && known.conversation === room.conversation) return known.page;
    const page = readHistoryPage(room, reply);
    this.historyReads.set(reply, { kind: room.kind, conversation: room.conversation, page });
    return page;
  }

  protected takeHistory(entry: Room, page: HistoryPage, live: boolean): boolean {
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
    if (stored !== undefined && preparations === view.preparations && sameData(kept, stored)) return true;
    this.set({ histories: withKey(view.histories, room.id, kept), preparations });
    return true;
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
    // A total that only says whether anything is unread waits for the next answer.
    const shown = this.view.unread;
    const total = shown === null || !this.unreadCounted ? shown : Math.max(0, shown - (current.unread - unread));
    this.readMarks = token();
    this.set({ [list]: this.view[list].map((r) => (r === current ? updated : r)), unread: total });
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
}