// Conversations: the room lists, navigation, histories, drafts, sending and read marks.

import { ipcError, isDenied, isGone, type DesktopRequest, type ErrorValue } from '../ipc';
import {
  invalidResponse,
  isObject,
  readDiscussionPage,
  readHistoryPage,
  readMessage,
  readParticipants,
  readPreparations,
  readRoom,
  type DiscussionPage,
  type HistoryPage,
  type Message,
  type Participant,
  type Room,
  type RoomKind,
} from '../records';
import { authorizationState } from './authorization';
import { emptyDraft, type Draft, type DraftPatch, type SendAttempt } from './draft';
import { sendError, type DraftError } from './notices';
import { isSendableText, newRequestKey } from './text';
import { InboxStore } from './inboxStore';
import { isLongAnswer, RoomReader } from './roomReader';
import type { ListName, Scope } from './storeBase';
import { adding, afterNextFrame, omit, sameData, token, without, withKey, withoutKey, type Token } from './values';
import type { Page, View } from './view';

export type HistoryMode = 'check' | 'open' | 'background';

const topicForbidden: ErrorValue = Object.freeze({ status: 403, code: 'forbidden' });
const messageUnavailable: ErrorValue = Object.freeze({ status: 404, code: 'topic_message_unavailable' });
const invalidReplyTo: ErrorValue = Object.freeze({ status: 400, code: 'invalid_reply_to' });

const liveRereadMillis = 30_000;
const maxHistoryRows = 50;
const maxMentions = 8;

function listOf(kind: RoomKind): ListName {
  return kind === 'topic' ? 'topics' : 'dms';
}

function lastSequence(page: HistoryPage): number {
  return page.rows.at(-1)?.sequence ?? 0;
}

// A draft whose outcome can no longer be followed is uncertain only when an attempt went
// out: one without an attempt was never sent (a blocked draft's check has none either),
// and an uncertain draft without an attempt could never be resent.
function keptPhase(draft: Draft): Draft['phase'] {
  if (draft.attempt !== undefined) return 'uncertain';
  return draft.phase === 'checking' ? 'blocked' : 'ready';
}

// A list answer read before the page's newest read mark keeps that mark: it never brings
// back an unread count the mark has cleared.
function withReadMark(fresh: Room, current: Room): Room {
  if (fresh.readThrough >= current.readThrough) return fresh;
  return { ...fresh, readThrough: current.readThrough, unread: Math.min(fresh.unread, current.unread) };
}

function keptDraft(draft: Draft, refused: boolean): Draft {
  const kept = omit(draft, 'error');
  if (refused) return { ...omit(kept, 'attempt'), phase: 'ready' };
  return { ...kept, phase: keptPhase(draft) };
}

function sameRoom(a: Room, b: Room): boolean {
  const keys = Object.keys(a) as (keyof Room)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

export function sameMembership(a: Room, b: Room): boolean {
  return a.conversation === b.conversation && a.membershipSince === b.membershipSince;
}

export abstract class ConversationStore extends InboxStore {
  // Replaced by every read mark that lands, so an unread count read before it can be told.
  protected readMarks: Token = token();

  // ---- room lists ----------------------------------------------------------------------

  protected getRoom(kind: RoomKind, id: string): Room | undefined {
    return this.view[listOf(kind)].find((room) => room.id === id);
  }

  protected activeRoom(): Room | undefined {
    const { page, selected } = this.view;
    if (page === 'topics' && selected.topic !== undefined) return this.getRoom('topic', selected.topic);
    if (page === 'dms' && selected.dm !== undefined) return this.getRoom('dm', selected.dm);
    return undefined;
  }

  protected authorized(room: Room): Room | undefined {
    if (this.view.account === undefined || this.view.denied.has(room.id)) return undefined;
    const entry = this.getRoom(room.kind, room.id);
    return entry !== undefined && sameMembership(entry, room) ? entry : undefined;
  }

  protected olderMembership(room: Room): boolean {
    const remembered = this.roomEpochs.get(room.id)?.membershipSince;
    return remembered !== undefined && (room.membershipSince === undefined || room.membershipSince < remembered);
  }

  protected rememberMembership(room: Room): void {
    if (room.membershipSince === undefined) return;
    if (this.roomEpochs.get(room.id)?.membershipSince === room.membershipSince) return;
    this.roomEpochs.set(room.id, { membershipSince: room.membershipSince });
  }

  protected async loadRooms(scope: Scope, kind: RoomKind, explicit = false, probe?: Room): Promise<boolean> {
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
      if (isLongAnswer(reply)) {
        await afterNextFrame();
        if (!counts()) return false;
      }
      rooms = (this.roomReaders[list] ??= new RoomReader(kind)).read(reply);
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
    const positions = new Map<string, number>();
    listed.forEach((room, index) => {
      if (!positions.has(room.id)) positions.set(room.id, index);
    });
    const kept: Room[] = [];
    const vanished: string[] = [];
    for (const current of view[list]) {
      const index = positions.get(current.id);
      const fresh = index === undefined ? undefined : listed[index];
      if (index !== undefined && fresh !== undefined) {
        if (fresh === current) continue;
        if (!sameMembership(fresh, current)) {
          view = this.clearRoom(current, false, view);
        } else if (fresh.revision > current.revision) {
          view = this.clearRoom(current, true, view);
          listed[index] = withReadMark(fresh, current);
        } else {
          // A cached list never lowers what the page already has.
          const merged = withReadMark({ ...fresh, revision: current.revision }, current);
          listed[index] = sameRoom(merged, current) ? current : merged;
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
    const current = view[list];
    const unchanged =
      view === this.view &&
      !deniedChanged &&
      view.loaded[list] === true &&
      next.length === current.length &&
      next.every((room, index) => room === current[index]);
    // A refresh that brings nothing new leaves the snapshot alone, so no view renders again.
    if (!unchanged) {
      this.replace({ ...view, [list]: next, denied: deniedChanged ? denied : view.denied, loaded: { ...view.loaded, [list]: true } });
    }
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

  // ---- histories and rooms -------------------------------------------------------------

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

  // Forgets what the page holds of a room; the caller applies the returned view.
  protected clearRoom(room: Room, keep: boolean, view: View): View {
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

  // `refused`: a send was just refused as denied, so its attempt surely did not post.
  protected denyRoom(room: Room, refused = false): void {
    const scope = this.scope;
    if (scope === undefined) return;
    const list = listOf(room.kind);
    const denied = adding(this.view.denied, room.id);
    this.catalogs[list] = token();
    const draft = this.view.drafts.get(room.id);
    const view = this.clearRoom(room, false, { ...this.view, denied });
    // The typed text outlives the access: the unavailable pane offers to copy it.
    const drafts =
      draft === undefined || draft.text.trim() === ''
        ? view.drafts
        : withKey(view.drafts, room.id, keptDraft(draft, refused));
    this.replace({ ...view, drafts, [list]: view[list].filter((entry) => entry.id !== room.id) });
    this.saveDenials(scope.revision, denied);
    if (room.kind === 'topic') this.invalidateInbox(room.id);
  }

  protected handleTopicDenial(scope: Scope, room: Room, error: ErrorValue): boolean {
    if (room.kind !== 'topic' || this.scope !== scope || !isDenied(error)) return false;
    const entry = this.authorized(room);
    if (entry === undefined) return false;
    this.denyRoom(entry);
    return true;
  }

  // Adds a room that was read on its own to its list, unless the list has it by now.
  protected admitRoom(scope: Scope, room: Room, first: boolean): void {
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

  protected draftOf(roomId: string): Draft {
    return this.view.drafts.get(roomId) ?? emptyDraft;
  }

  protected setDraft(roomId: string, draft: Draft | undefined): void {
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
        this.denyRoom(current, true);
        return;
      }
      // Refused before anything reached the runtime: nothing was sent, the draft stays ready.
      if (!confirmed && error.code === 'daemon_unavailable') {
        settle({ ...omit(omit(sending, 'attempt'), 'error'), phase: 'ready', error: 'localUnavailable' });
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
  protected async buildAttempt(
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
  protected isOwnPost(message: Message | undefined, attempt: SendAttempt, account: string): message is Message {
    if (message === undefined || message.actorType !== 'human' || message.actor !== account) return false;
    if (message.text !== attempt.text) return false;
    if (attempt.op === 'publish_topic') {
      if (message.quote !== (attempt.reply_to !== undefined) || message.replyTo !== attempt.reply_to) return false;
    }
    return true;
  }

  protected posted(room: Room, message: Message): void {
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
    const total = this.view.unread === null ? null : Math.max(0, this.view.unread - (current.unread - unread));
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
