// The room lists and what the page holds of each room: membership epochs, the list reads
// and their merge, forgetting a room, denying it and adding one read on its own.

import { ipcError, isDenied, type ErrorValue } from '../ipc';
import type { Room, RoomKind } from '../records';
import { keptPhase, type Draft } from './draft';
import { InboxStore } from './inboxStore';
import { isLongAnswer, RoomReader } from './roomReader';
import { mergeStands, type ListName, type Scope } from './storeBase';
import { adding, afterNextFrame, omit, token, without, withKey, withoutKey, type Token } from './values';
import { isCutList, withListCut, withListFailure, type View } from './view';

export function listOf(kind: RoomKind): ListName {
  return kind === 'topic' ? 'topics' : 'dms';
}

// What became of a room the page forgets: its history changed under the same membership
// ("revised"), its membership ended or changed ("ended"), or a send in it was just refused
// as denied ("refused": that attempt surely did not post).
export type RoomChange = 'revised' | 'ended' | 'refused';

// The typed text outlives the room it was written in, whatever took the room away: the
// composer shows it again when the room comes back, the unavailable pane offers it till then.
function keptDraft(draft: Draft, change: RoomChange): Draft | undefined {
  if (change === 'revised') {
    return draft.phase === 'ready' || draft.phase === 'blocked' ? draft : { ...draft, phase: keptPhase(draft) };
  }
  if (draft.text.trim() === '') return undefined;
  const kept = omit(draft, 'error');
  if (change === 'refused') return { ...omit(kept, 'attempt'), phase: 'ready' };
  return { ...kept, phase: keptPhase(draft) };
}

// A list never lowers the read position the page has. Local reads see every write at
// once, so only an answer whose read was under way while a read mark landed can predate
// the mark: that one cannot raise the count the mark left (the next answer has it right).
// Any other answer's count is the runtime's word, new messages included.
function withReadMark(fresh: Room, current: Room, predatesMark: boolean): Room {
  if (fresh.readThrough >= current.readThrough) return fresh;
  const unread = predatesMark ? Math.min(fresh.unread, current.unread) : fresh.unread;
  return { ...fresh, readThrough: current.readThrough, unread };
}

function sameRoom(a: Room, b: Room): boolean {
  const keys = Object.keys(a) as (keyof Room)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

export function sameMembership(a: Room, b: Room): boolean {
  return a.conversation === b.conversation && a.membershipSince === b.membershipSince;
}

export abstract class RoomStore extends InboxStore {
  // Replaced by every read mark that lands, so an unread count read before it can be told.
  protected readMarks: Token = token();
  // Whether the shown total counts messages; an older runtime only says whether any is unread.
  protected unreadCounted = false;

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
    this.memberships = token();
  }

  // Whether merging this answer again would give the list shown as it is: the last merge
  // took in this very answer, and neither the list nor what the merge applies to it (denied
  // rooms, memberships, read marks, the list's flags) changed since.
  private mergedAlready(list: ListName, reply: unknown, live: boolean, marks: Token): boolean {
    const merge = this.roomMerges[list];
    return (
      mergeStands(this.view, list, merge, reply) &&
      merge?.live === live &&
      merge.denied === this.view.denied &&
      merge.memberships === this.memberships &&
      merge.marks === marks &&
      marks === this.readMarks
    );
  }

  // True when the list was read (and held the probe, when given), false when it was not or
  // its answer no longer counts, or the error that kept it from being read.
  protected async loadRooms(
    scope: Scope,
    kind: RoomKind,
    explicit = false,
    probe?: Room,
  ): Promise<boolean | ErrorValue> {
    const list = listOf(kind);
    if (probe !== undefined) this.catalogs[list] = token();
    const listToken = this.catalogs[list];
    const marks = this.readMarks;
    const counts = () => this.scope === scope && this.catalogs[list] === listToken;
    const prefix = kind === 'topic' ? 'topic_' : 'conv_';
    const live =
      probe !== undefined ||
      this.roomsRequireOnline ||
      (explicit && [...this.view.denied].some((id) => id.startsWith(prefix)));

    let reply: unknown;
    let rooms: Room[];
    let hasMore: boolean;
    try {
      reply = await this.read(scope, { op: list }, !live);
      if (!counts()) return false;
      if (probe === undefined && this.mergedAlready(list, reply, live, marks)) return true;
      const reader = (this.roomReaders[list] ??= new RoomReader(kind));
      if (isLongAnswer(reply) && !reader.holds(reply)) {
        await afterNextFrame();
        if (!counts()) return false;
      }
      rooms = reader.read(reply);
      hasMore = isCutList(reply);
    } catch (failure) {
      if (!counts()) return false;
      const error = ipcError(failure);
      if (isDenied(error)) {
        for (const room of this.view[list]) this.denyRoom(room);
        const listFailed = withListFailure(this.view.listFailed, list, false);
        this.set({ loaded: { ...this.view.loaded, [list]: true }, listFailed });
      } else {
        this.setChanged({ listFailed: withListFailure(this.view.listFailed, list, true) });
      }
      return error;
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

    const predatesMark = marks !== this.readMarks;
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
          view = this.clearRoom(current, 'ended', view);
        } else if (fresh.revision > current.revision) {
          view = this.clearRoom(current, 'revised', view);
          listed[index] = withReadMark(fresh, current, predatesMark);
        } else {
          // A cached list never lowers what the page already has.
          const merged = withReadMark({ ...fresh, revision: current.revision }, current, predatesMark);
          listed[index] = sameRoom(merged, current) ? current : merged;
        }
      } else if (hasMore || older.has(current.id)) {
        kept.push(current);
      } else {
        view = this.clearRoom(current, 'ended', view);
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
      view.listFailed[list] === undefined &&
      (view.listsCut[list] === true) === hasMore &&
      next.length === current.length &&
      next.every((room, index) => room === current[index]);
    const merged = unchanged ? current : next;
    const deniedNow = deniedChanged ? denied : view.denied;
    this.roomMerges[list] = { reply, list: merged, live, denied: deniedNow, memberships: this.memberships, marks };
    // A refresh that brings nothing new leaves the snapshot alone, so no view renders again.
    if (!unchanged) {
      this.replace({
        ...view,
        [list]: next,
        denied: deniedNow,
        loaded: { ...view.loaded, [list]: true },
        listFailed: withListFailure(view.listFailed, list, false),
        listsCut: withListCut(view.listsCut, list, hasMore),
      });
    }
    if (live && deniedChanged) this.saveDenials(scope.revision, denied);
    for (const topic of vanished) this.invalidateInbox(topic);
    if (probe === undefined) return true;
    return listed.some((room) => sameMembership(room, probe));
  }


  // Forgets what the page holds of a room but the typed text; the caller applies the
  // returned view.
  protected clearRoom(room: Room, change: RoomChange, view: View): View {
    this.requests.delete(room.id);
    this.timeouts.delete(room.id);
    const since = this.roomEpochs.get(room.id)?.membershipSince ?? room.membershipSince;
    this.roomEpochs.set(room.id, { membershipSince: since });
    this.memberships = token();
    let drafts = view.drafts;
    const draft = drafts.get(room.id);
    if (draft !== undefined) {
      const kept = keptDraft(draft, change);
      if (kept === undefined) drafts = withoutKey(drafts, room.id);
      else if (kept !== draft) drafts = withKey(drafts, room.id, kept);
    }
    const preparations = view.preparations.some((p) => p.kind === room.kind && p.conversation === room.conversation)
      ? view.preparations.filter((p) => p.kind !== room.kind || p.conversation !== room.conversation)
      : view.preparations;
    let inboxSource = view.inboxSource;
    if (room.kind === 'topic' && inboxSource !== undefined && inboxSource.topic === room.id) {
      inboxSource = { topic: inboxSource.topic, id: inboxSource.id, state: change === 'revised' ? 'retry' : 'missing' };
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
    const view = this.clearRoom(room, refused ? 'refused' : 'ended', { ...this.view, denied });
    this.replace({ ...view, [list]: view[list].filter((entry) => entry.id !== room.id) });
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
    if (current !== undefined && !sameMembership(current, room)) view = this.clearRoom(current, 'ended', view);
    this.rememberMembership(room);
    this.catalogs[list] = token();
    const others = view[list].filter((entry) => entry.id !== room.id);
    this.replace({ ...view, denied, [list]: first ? [room, ...others] : [...others, room] });
    if (wasDenied) this.saveDenials(scope.revision, denied);
  }
}
