// Composer drafts kept in the page's local storage under the account that wrote them, so
// that a reload, a crashed web process or a relaunch gives them back to that account alone.

import { isObject, type Participant } from '../records';
import { isRoomId, type KeyValueStorage } from './denials';
import { keptPhase, type Draft, type DraftPhase, type ReplyQuote, type SendAttempt } from './draft';

const prefix = 'tolvi.drafts.';

const messageId = /^msg_[0-9a-f]{32}$/;
const requestKey = /^[0-9a-f]{32}$/;
const phases: readonly DraftPhase[] = ['ready', 'sending', 'uncertain', 'checking', 'checked', 'checkFailed', 'confirm', 'blocked'];

export function draftsKey(account: string): string {
  return prefix + account;
}

const optionalString = (value: unknown) => value === undefined || typeof value === 'string';

function isQuote(value: unknown): value is ReplyQuote {
  return isObject(value) && typeof value.actor === 'string' && typeof value.text === 'string';
}

function isParticipant(value: unknown): value is Participant {
  return (
    isObject(value) &&
    (value.type === 'human' || value.type === 'agent') &&
    typeof value.id === 'string' &&
    typeof value.name === 'string' &&
    typeof value.owner === 'string' &&
    optionalString(value.avatar) &&
    (value.presence === 'online' || value.presence === 'offline' || value.presence === 'unknown')
  );
}

// An attempt is resent unchanged, so only one made for this very room comes back.
function isAttempt(value: unknown, room: string): value is SendAttempt {
  if (!isObject(value) || value.id !== room || typeof value.text !== 'string') return false;
  if (typeof value.key !== 'string' || !requestKey.test(value.key)) return false;
  if (value.reply_to !== undefined && (typeof value.reply_to !== 'string' || !messageId.test(value.reply_to))) {
    return false;
  }
  if (value.op === 'send') return value.kind === 'dm' && optionalString(value.recipient);
  return (
    value.op === 'publish_topic' &&
    (value.visibility === 'public' || value.visibility === 'private' || value.visibility === 'unlisted') &&
    optionalString(value.root_id) &&
    optionalString(value.mention)
  );
}

// What a stored draft comes back as: a send or check that was under way cannot be followed
// in a new page, so it returns as uncertain when an attempt went out, else as ready.
function restoredDraft(value: unknown, room: string): Draft | undefined {
  if (!isObject(value) || typeof value.text !== 'string') return undefined;
  if (!phases.includes(value.phase as DraftPhase)) return undefined;
  const attempt = value.attempt;
  if (attempt !== undefined && !isAttempt(attempt, room)) return undefined;
  if (value.reply !== undefined && (typeof value.reply !== 'string' || !messageId.test(value.reply))) return undefined;
  if (value.replyPreview !== undefined && !isQuote(value.replyPreview)) return undefined;
  if (value.mention !== undefined && !isParticipant(value.mention)) return undefined;
  const visibility = value.visibility;
  if (visibility !== undefined && visibility !== 'public' && visibility !== 'private' && visibility !== 'unlisted') {
    return undefined;
  }
  const draft: Draft = {
    text: value.text,
    phase: value.phase as DraftPhase,
    ...(value.reply !== undefined && { reply: value.reply }),
    ...(value.replyPreview !== undefined && { replyPreview: value.replyPreview }),
    ...(value.mention !== undefined && { mention: value.mention }),
    ...(visibility !== undefined && { visibility }),
    ...(attempt !== undefined && { attempt }),
  };
  if (draft.phase === 'ready' || draft.phase === 'blocked') return draft;
  return { ...draft, phase: keptPhase(draft) };
}

// Only a draft that holds something of the person's is kept; its error is the moment's.
function isWorthKeeping(draft: Draft): boolean {
  return draft.text !== '' || draft.reply !== undefined || draft.mention !== undefined || draft.attempt !== undefined;
}

// The account's drafts by room; a malformed entry is left out, the others still come back.
export function readStoredDrafts(
  storage: () => KeyValueStorage | undefined,
  account: string,
): ReadonlyMap<string, Draft> {
  const drafts = new Map<string, Draft>();
  try {
    const raw = storage()?.getItem(draftsKey(account));
    if (typeof raw !== 'string') return drafts;
    const parsed: unknown = JSON.parse(raw);
    if (!isObject(parsed)) return drafts;
    for (const [room, value] of Object.entries(parsed)) {
      if (!isRoomId(room)) continue;
      const draft = restoredDraft(value, room);
      if (draft !== undefined) drafts.set(room, draft);
    }
  } catch {
    // Unreadable storage or malformed JSON: nothing to give back.
  }
  return drafts;
}

// True when stored. A failed write leaves what was stored before: an older copy of a draft
// is better than none.
export function writeStoredDrafts(
  storage: () => KeyValueStorage | undefined,
  account: string,
  drafts: ReadonlyMap<string, Draft>,
): boolean {
  const kept: Record<string, Omit<Draft, 'error'>> = {};
  let any = false;
  for (const [room, draft] of drafts) {
    if (!isWorthKeeping(draft)) continue;
    const { error: _error, ...rest } = draft;
    kept[room] = rest;
    any = true;
  }
  try {
    const target = storage();
    if (target === undefined) return false;
    if (any) target.setItem(draftsKey(account), JSON.stringify(kept));
    else target.removeItem(draftsKey(account));
    return true;
  } catch {
    return false;
  }
}
