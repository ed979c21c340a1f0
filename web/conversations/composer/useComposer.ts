import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ChangeEvent,
  type FormEvent,
  type KeyboardEvent,
  type SyntheticEvent,
} from 'react';
import { copyText } from '../../core/pieces';
import type { Locale, Translate } from '../../core/i18n';
import type { Message, Participant, Room } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import type { Draft, DraftPhase, PostingAccess } from '../../core/store/draft';
import { isSendableText, mentionQueryAt, type MentionQuery } from '../../core/store/text';
import { isOverLimit } from './composerText';

export interface ComposerProps {
  readonly room: Room;
  readonly desktop: DesktopStore;
  readonly t: Translate;
  readonly locale: Locale;
  readonly draft: Draft;
  readonly timeline: readonly Message[];
}

export type CopyNotice = '' | 'copied' | 'copyFailed';
export type PostingCheck = 'none' | 'checking' | PostingAccess;

export const mentionDebounce = 160;

const recoveryPhases: ReadonlySet<DraftPhase> = new Set([
  'blocked',
  'uncertain',
  'checking',
  'checkFailed',
  'checked',
  'confirm',
]);

export function isRecoveryPhase(phase: DraftPhase): boolean {
  return recoveryPhases.has(phase);
}

const phaseStatus: Readonly<Record<DraftPhase, string>> = {
  ready: '',
  sending: 'sending',
  blocked: 'sendingBlocked',
  uncertain: 'uncertain',
  checking: 'checking',
  checkFailed: 'checkFailed',
  checked: 'checked',
  confirm: 'checked',
};

export interface ReplyContext {
  readonly actor: string;
  readonly text?: string | undefined;
}

interface MentionResults {
  readonly key: string;
  readonly entries: readonly Participant[];
}

export interface ComposerOptions {
  // The topic composer looks mentions up; the direct-message composer has none.
  readonly mentions: boolean;
  readonly onSubmitted?: (() => void) | undefined;
}

// What both composers share: the derived values of the draft, editing, the mention lookup,
// the keyboard, sending and the recovery actions.
export function useComposer({ room, desktop, draft, timeline }: ComposerProps, options: ComposerOptions) {
  const textarea = useRef<HTMLTextAreaElement>(null);
  const [caret, setCaret] = useState(0);
  const [results, setResults] = useState<MentionResults | undefined>(undefined);
  const [selectedIndex, setSelectedIndex] = useState(0);
  const [dismissedKey, setDismissedKey] = useState('');
  const [copyNotice, setCopyNotice] = useState<CopyNotice>('');

  const editable = room.canSend && draft.phase === 'ready';
  const overLimit = isOverLimit(draft.text);
  const inputShown = room.canSend && (draft.phase === 'ready' || draft.phase === 'sending');

  let reply: ReplyContext | undefined;
  const replied = draft.reply === undefined ? undefined : timeline.find((row) => row.id === draft.reply);
  if (replied !== undefined) reply = { actor: replied.actorName, text: replied.text };
  else if (draft.reply !== undefined && draft.replyPreview !== undefined) reply = draft.replyPreview;

  const query: MentionQuery | undefined =
    options.mentions && editable ? mentionQueryAt(draft.text, caret) : undefined;
  const mentionKey = query === undefined ? '' : `${query.start}:${query.query}`;
  const entries: readonly Participant[] =
    results !== undefined && mentionKey !== '' && results.key === mentionKey && mentionKey !== dismissedKey
      ? results.entries
      : [];
  const lookupActive =
    mentionKey !== '' &&
    mentionKey !== dismissedKey &&
    !(results !== undefined && results.key === mentionKey && results.entries.length === 0);
  const sendable = editable && !lookupActive && isSendableText(draft.text);

  // The latest props for callbacks that outlive a render (timers, animation frames).
  const latest = useRef({ room, desktop, draft, query, onSubmitted: options.onSubmitted });
  latest.current = { room, desktop, draft, query, onSubmitted: options.onSubmitted };

  useEffect(() => {
    if (mentionKey === '' || mentionKey === dismissedKey) return undefined;
    const separator = mentionKey.indexOf(':');
    const text = mentionKey.slice(separator + 1);
    let live = true;
    const timer = setTimeout(() => {
      const { desktop: store, room: current } = latest.current;
      void store.findMentions(current, text).then((answer) => {
        if (!live) return;
        setResults({ key: mentionKey, entries: answer });
        setSelectedIndex(0);
      });
    }, mentionDebounce);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [mentionKey, dismissedKey, room.id]);

  // Focus on a new reply target (and on mount with one).
  useEffect(() => {
    if (draft.reply !== undefined && draft.reply !== '') textarea.current?.focus();
  }, [draft.reply]);

  const send = useCallback(() => {
    const { desktop: store, room: current, onSubmitted } = latest.current;
    onSubmitted?.();
    void store.send(current);
  }, []);

  // Where the caret belongs once the field shows a text with characters left out.
  const cleanedCaret = useRef<number | null>(null);
  const [cleaned, setCleaned] = useState(0);
  useLayoutEffect(() => {
    const at = cleanedCaret.current;
    const field = textarea.current;
    if (at === null || field === null || field.value !== draft.text) return;
    cleanedCaret.current = null;
    field.setSelectionRange(at, at);
  }, [cleaned, draft.text]);

  const onChange = (event: ChangeEvent<HTMLTextAreaElement>) => {
    const typed = event.target.value;
    let at = event.target.selectionStart ?? typed.length;
    // A NUL (pasted or dropped) could never be sent: it is left out as it arrives.
    const text = typed.includes('\0') ? typed.replaceAll('\0', '') : typed;
    if (text !== typed) {
      at -= typed.slice(0, at).split('\0').length - 1;
      cleanedCaret.current = at;
      setCleaned((count) => count + 1);
    }
    setCaret(at);
    setDismissedKey('');
    const mention = draft.mention;
    const keep = mention !== undefined && text.includes(`@${mention.name}`);
    desktop.editDraft(room, { text, mention: keep ? mention : undefined });
  };

  const onSelect = (event: SyntheticEvent<HTMLTextAreaElement>) => {
    setCaret(event.currentTarget.selectionStart ?? 0);
  };

  const choose = (participant: Participant) => {
    if (query === undefined) return;
    const inserted = `@${participant.name} `;
    const text = draft.text.slice(0, query.start) + inserted + draft.text.slice(query.end);
    const position = query.start + inserted.length;
    desktop.editDraft(room, { text, mention: participant });
    setResults(undefined);
    setCaret(position);
    requestAnimationFrame(() => {
      const field = textarea.current;
      if (field === null) return;
      field.focus();
      field.setSelectionRange(position, position);
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (event.target !== textarea.current) return;
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    const enter = event.key === 'Enter';
    if (enter && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      if (sendable) send();
      return;
    }
    if (event.key === 'Escape' && lookupActive) {
      event.preventDefault();
      setDismissedKey(mentionKey);
      return;
    }
    const plain = !event.metaKey && !event.ctrlKey && !event.shiftKey && !event.altKey;
    if (entries.length > 0 && plain && (enter || event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      if (enter) {
        const chosen = entries[selectedIndex] ?? entries[0];
        if (chosen !== undefined) choose(chosen);
      } else {
        const step = event.key === 'ArrowDown' ? 1 : -1;
        const from = selectedIndex >= 0 && selectedIndex < entries.length ? selectedIndex : 0;
        setSelectedIndex((from + step + entries.length) % entries.length);
      }
    }
  };

  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (sendable) send();
  };

  const copy = () => {
    const text = draft.text;
    void copyText(text).then((done) => setCopyNotice(done ? 'copied' : 'copyFailed'));
  };

  const discard = () => {
    desktop.discardDraft(room);
    setCopyNotice('');
  };

  const openResend = (button: HTMLElement | null) => {
    button?.focus({ preventScroll: true });
    desktop.confirmResend(room, true);
  };

  const cancelResend = () => desktop.confirmResend(room, false);

  const resend = () => {
    const { desktop: store, room: current, onSubmitted } = latest.current;
    onSubmitted?.();
    void store.send(current, true);
  };

  return {
    textarea,
    caret,
    editable,
    overLimit,
    inputShown,
    reply,
    query,
    mentionKey,
    entries,
    selectedIndex,
    lookupActive,
    sendable,
    copyNotice,
    phaseStatus: phaseStatus[draft.phase],
    recovery: isRecoveryPhase(draft.phase),
    onChange,
    onSelect,
    onKeyDown,
    onSubmit,
    choose,
    copy,
    discard,
    openResend,
    cancelResend,
    resend,
  };
}

export type Composer = ReturnType<typeof useComposer>;

// Scrolls a menu just enough that its selected entry is inside its visible box.
export function useSelectedVisible(
  menu: { readonly current: HTMLElement | null },
  entries: readonly unknown[],
  selectedIndex: number,
): void {
  useLayoutEffect(() => {
    const list = menu.current;
    if (list === null) return;
    const item = list.querySelector<HTMLElement>('[data-selected]');
    if (item === null) return;
    const box = list.getBoundingClientRect();
    const top = box.top + (Number.parseFloat(getComputedStyle(list).borderTopWidth) || 0);
    const bottom = top + list.clientHeight;
    const rect = item.getBoundingClientRect();
    if (rect.top < top) list.scrollTop -= top - rect.top;
    else if (rect.bottom > bottom) list.scrollTop += rect.bottom - bottom;
  }, [menu, entries, selectedIndex]);
}
