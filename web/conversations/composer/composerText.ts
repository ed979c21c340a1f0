// The limit and the counting that both composers share.

export const messageLimit = 10_000;

export function codePointCount(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

// Code points are counted only when the UTF-16 length allows more than the limit.
export function isOverLimit(text: string): boolean {
  return text.length > messageLimit && codePointCount(text) > messageLimit;
}
