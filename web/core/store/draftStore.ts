// Composer drafts and sending: editing, discarding, checking a send whose outcome is
// unknown, posting with an idempotency key that a confirmed resend reuses.

import { ipcError, isDenied, type ErrorValue } from '../ipc';
import {
  invalidResponse,
  readDiscussionPage,
  readMessage,
  type DiscussionPage,
  type Message,
  type Room,
} from '../records';
import { ConversationStore } from './conversationStore';
import { emptyDraft, type Draft, type DraftPatch, type SendAttempt } from './draft';
import { sendError, type DraftError } from './notices';
import { sameMembership } from './roomStore';
import type { Scope } from './storeBase';
import { isSendableText, newRequestKey } from './text';
import { omit, withKey, withoutKey } from './values';

const invalidReplyTo: ErrorValue = Object.freeze({ status: 400, code: 'invalid_reply_to' });
const maxHistoryRows = 50;

export abstract class DraftStore extends ConversationStore {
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

  async checkTopicPosting(room: Room): Promise<boolean> {
    const scope = this.scope;
    const entry = this.authorized(room);
    if (scope === undefined || entry === undefined || entry.kind !== 'topic') return false;
    return (await this.postingAccess(scope, entry)) === 'confirmed';
  }

  // The posting check's answer, with the runtime out of reach told apart from a check that
  // was answered and failed: only the first is cured by the runtime coming back.
  protected async postingAccess(scope: Scope, entry: Room): Promise<'confirmed' | 'failed' | 'unreachable'> {
    const found = await this.loadRooms(scope, 'topic', false, entry);
    if (this.scope !== scope || this.authorized(entry) === undefined) return 'failed';
    if (found === true) return 'confirmed';
    return found !== false && found.code === 'daemon_unavailable' ? 'unreachable' : 'failed';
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
