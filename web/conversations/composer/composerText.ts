// Counting and number formatting shared by both composers.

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

// The limit and counts use the web view's default number format, not the chosen locale.
export function fillDefault(text: string, values: Readonly<Record<string, number>>): string {
  const format = new Intl.NumberFormat();
  let result = text;
  for (const [name, value] of Object.entries(values)) {
    result = result.replace(`{${name}}`, () => format.format(value));
  }
  return result;
}
