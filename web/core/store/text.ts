// Composer text helpers shared by the store and the composers.

const maxSendableCodePoints = 10_000;

export function isSendableText(text: string): boolean {
  if (text.trim() === '' || text.includes('\0')) return false;
  let count = 0;
  for (const _ of text) {
    if (++count > maxSendableCodePoints) return false;
  }
  return true;
}

export interface MentionQuery {
  readonly query: string;
  readonly start: number;
  readonly end: number;
}

const mentionBeforeCaret = /(?:^|\s)@([^@\s]{0,48})$/u;

export function mentionQueryAt(text: string, caret: number): MentionQuery | undefined {
  const end = Math.max(0, Math.min(caret, text.length));
  const before = text.slice(0, end);
  const match = mentionBeforeCaret.exec(before);
  if (match === null) return undefined;
  const query = match[1] ?? '';
  return { query, start: end - query.length - 1, end };
}

// 16 random bytes as 32 lower-case hex digits; never from a non-cryptographic source.
export function newRequestKey(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  let key = '';
  for (const byte of bytes) key += byte.toString(16).padStart(2, '0');
  return key;
}
