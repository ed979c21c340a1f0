// Composer drafts and sending: editing, discarding, checking a send whose outcome is
// unknown, posting with an idempotency key that a confirmed resend reuses, and keeping the
// drafts in the page's local storage under the account that wrote them.

import { ipcError, isDenied, type ErrorValue } from '../ipc';
import {
  invalidResponse,
  isObject,
  readDiscussionPage,
  readMessage,
  type DiscussionPage,
  type Message,
  type Room,
} from '../records';
import { ConversationStore } from './conversationStore';
import { emptyDraft, type Draft, type DraftPatch, type PostingAccess, type SendAttempt } from './draft';
import { readStoredDrafts, writeStoredDrafts } from './draftStorage';
import { sendError, type DraftError } from './notices';
import { sameMembership } from './roomStore';
import type { Scope } from './storeBase';
import { isSendableText, newRequestKey } from './text';
import { omit, withKey, withoutKey } from './values';
import type { View } from './view';

const invalidReplyTo: ErrorValue = Object.freeze({ status: 400, code: 'invalid_reply_to' });
const maxHistoryRows = 50;
// A change is written at most this long after it, so typing does not write at each
// keystroke; leaving the page or the program writes at once (flushDrafts).
const draftWriteMillis = 300;
const conversationId = /^conv_[0-9a-f]{32}$/;

export abstract class DraftStore extends ConversationStore {
  private draftWrite: ReturnType<typeof setTimeout> | undefined;

  // ---- kept drafts ---------------------------------------------------------------------

  // Drafts follow the account shown: when one becomes known its kept drafts come back, and
  // when it goes (a session ended, a sign-out, a session changed or unconfirmed) what it had
  // is written under it at once. An explicit sign-out empties the drafts first.
  protected override replace(next: View): void {
    if (this.retired) return;
    const before = this.view;
    const owner = before.account?.id;
    const account = next.account?.id;
    let view = next;
    if (account !== undefined && account !== owner) {
      const stored = readStoredDrafts(this.storage, account);
      if (stored.size > 0) view = { ...next, drafts: new Map([...stored, ...next.drafts]) };
    }
    super.replace(view);
    if (owner !== undefined && owner !== account) this.writeDrafts(owner, before.drafts);
    else if (account !== undefined && view.drafts !== before.drafts) this.scheduleDraftWrite();
  }

  // Writes what is waiting to be written now: the page or the program is going away.
  flushDrafts(): void {
    const account = this.view.account?.id;
    if (this.draftWrite === undefined || account === undefined) return;
    this.writeDrafts(account, this.view.drafts);
  }

  private scheduleDraftWrite(): void {
    this.draftWrite ??= setTimeout(() => {
      this.draftWrite = undefined;
      const account = this.view.account?.id;
      if (account !== undefined) this.writeDrafts(account, this.view.drafts);
    }, draftWriteMillis);
  }

  private writeDrafts(account: string, drafts: ReadonlyMap<string, Draft>): void {
    if (this.draftWrite !== undefined) clearTimeout(this.draftWrite);
    this.draftWrite = undefined;
    writeStoredDrafts(this.storage, account, drafts);
  }

  // A post the runtime accepted, also after the page stopped following its send (the room
  // went, the session was checked again): the draft that holds that attempt goes, here or,
  // while its account is not shown, in storage.
  private forgetSentDraft(account: string, roomId: string, key: string): void {
    const sent = (draft: Draft | undefined) => draft?.attempt?.key === key;
    if (this.view.account?.id === account) {
      if (sent(this.view.drafts.get(roomId))) this.setDraft(roomId, undefined);
      return;
    }
    const stored = readStoredDrafts(this.storage, account);
    if (sent(stored.get(roomId))) writeStoredDrafts(this.storage, account, withoutKey(stored, roomId));
  }

  // ---- editing and sending -------------------------------------------------------------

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

  // A room the page no longer shows can neither check nor resend the draft it kept, so
  // there the draft may go in any settled phase: an uncertain one goes with its attempt,
  // whose outcome then stays unknown and which is never sent again.
  discardKeptDraft(roomId: string): void {
    const view = this.view;
    const draft = view.drafts.get(roomId);
    if (draft === undefined || draft.phase === 'sending' || draft.phase === 'checking') return;
    const listed = (rooms: readonly Room[]) => rooms.some((room) => room.id === roomId);
    if (view.denied.has(roomId) || !(listed(view.topics) || listed(view.dms))) this.setDraft(roomId, undefined);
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

  async checkTopicPosting(room: Room): Promise<PostingAccess> {
    const scope = this.scope;
    const entry = this.authorized(room);
    if (scope === undefined || entry === undefined || entry.kind !== 'topic') return 'failed';
    return this.postingAccess(scope, entry);
  }

  // The posting check's answer, with the runtime out of reach told apart from a check that
  // was answered and failed: only the first is cured by the runtime coming back. A runtime
  // out of reach also means the page is no longer in sync, so the next sync that succeeds
  // is seen as the runtime's return.
  protected async postingAccess(scope: Scope, entry: Room): Promise<PostingAccess> {
    const found = await this.loadRooms(scope, 'topic', false, entry);
    if (this.scope !== scope || this.authorized(entry) === undefined) return 'failed';
    if (found === true) return 'confirmed';
    if (found === false || found.code !== 'daemon_unavailable') return 'failed';
    if (this.view.synced) this.set({ synced: false });
    return 'unreachable';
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
      const landed = this.landedIn(entry, attempt, reply);
      const message = readMessage(landed, reply);
      if (!this.isOwnPost(message, attempt, account.id)) throw invalidResponse;
      if (landed !== entry.conversation) {
        this.forgetSentDraft(account.id, entry.id, attempt.key);
        if (this.scope === scope) await this.postedElsewhere(scope, entry, landed, message);
        return;
      }
      if (!counts()) {
        this.forgetSentDraft(account.id, entry.id, attempt.key);
        return;
      }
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
    const access = await this.postingAccess(scope, entry);
    if (!counts()) return undefined;
    const room = this.authorized(entry);
    if (room === undefined) return undefined;
    // Nothing was sent and the topic may well be open: the draft waits, ready, for the runtime.
    if (access === 'unreachable') return returnWith('localUnavailable');
    if (access !== 'confirmed' || room.visibility === undefined || draft.visibility === undefined) {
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

  // Where a post landed: a message to a person goes to the conversation the runtime keeps
  // with them, a new one when the room the page shows is gone; any other post lands in
  // the room it was sent to.
  private landedIn(entry: Room, attempt: SendAttempt, reply: unknown): string {
    if (attempt.op !== 'send' || attempt.recipient === undefined || !isObject(reply)) return entry.conversation;
    const landed = reply.conversation_id;
    return typeof landed === 'string' && conversationId.test(landed) ? landed : entry.conversation;
  }

  // The post is in another room: the lists are read live so that room shows, and the
  // window moves there when it showed the room the post left.
  private async postedElsewhere(scope: Scope, entry: Room, landed: string, message: Message): Promise<void> {
    const followed = this.view.selected.dm === entry.id;
    await this.loadRooms(scope, 'dm', false, entry);
    if (this.scope !== scope) return;
    const room = this.getRoom('dm', landed);
    if (room === undefined) return;
    this.posted(room, message);
    if (!followed || this.view.selected.dm !== entry.id) return;
    if (this.view.page === 'dms') this.select('dm', room.id);
    else this.set({ selected: { ...this.view.selected, dm: room.id } });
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

}
