// The value rules every record reader is built from. A member of the wrong JSON type
// counts as absent. Limits are in code points unless a name says otherwise.

import type { ErrorValue } from '../ipc';
import { parseRfc3339 } from './rfc3339';

export type Json = unknown;
export type JsonObject = { readonly [key: string]: unknown };

export type Presence = 'online' | 'offline' | 'unknown';

// The one public host avatar images may come from; the content-security policy's
// img-src names the same origin.
export const AVATAR_HOST = 'avatars.githubusercontent.com';
const avatarPattern = new RegExp(
  `^https://${AVATAR_HOST.replaceAll('.', '\\.')}/[^\\s\\\\#\\u0000-\\u001f\\u007f-\\u009f]+$`,
  'u',
);
const avatarMaxUnits = 2048;

export const invalidResponse: ErrorValue = Object.freeze({ status: 0, code: 'invalid_response' });

// Readers reject a whole reply by throwing this value.
export function reject(): never {
  throw invalidResponse;
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function member(value: unknown, key: string): unknown {
  return isObject(value) && Object.hasOwn(value, key) ? value[key] : undefined;
}

export function has(value: unknown, key: string): boolean {
  return isObject(value) && Object.hasOwn(value, key) && value[key] !== undefined;
}

// C0 and C1 controls, and the bidirectional embeddings, overrides and isolates.
const deletedByName = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/gu;
const deletedByLongText = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/gu;

export function firstCodePoints(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let units = 0;
  let count = 0;
  while (units < text.length && count < limit) {
    const code = text.codePointAt(units) as number;
    units += code > 0xffff ? 2 : 1;
    count += 1;
  }
  return text.slice(0, units);
}

export function codePointLength(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i += 1;
    }
    count += 1;
  }
  return count;
}

export function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

// Deletion follows the trim, so a name may end in white space that stood before a
// deleted character.
export function name(value: unknown): string {
  if (typeof value !== 'string') return '';
  return firstCodePoints(value.trim().replace(deletedByName, ''), 160);
}

// The whole of a name the name rule cuts (bounded all the same), for a tooltip; nothing for
// a name that fits.
export function wholeName(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const cleaned = value.trim().replace(deletedByName, '');
  return codePointLength(cleaned) > 160 ? firstCodePoints(cleaned, 2000) : undefined;
}

export function nonEmptyName(value: unknown): string | undefined {
  const result = name(value);
  return result === '' ? undefined : result;
}

export function longText(value: unknown, limit = 20000): string | undefined {
  if (typeof value !== 'string') return undefined;
  const result = firstCodePoints(value.replace(deletedByLongText, '').trim(), limit);
  return result === '' ? undefined : result;
}

export function preview(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const spaced = value.replace(deletedByName, ' ').replace(/\s+/gu, ' ').trim();
  const result = firstCodePoints(spaced, 320);
  return result === '' ? undefined : result;
}

export function time(value: unknown): number {
  return typeof value === 'string' ? parseRfc3339(value) : Number.NaN;
}

export function avatar(value: unknown): string | undefined {
  if (typeof value !== 'string' || value.length > avatarMaxUnits) return undefined;
  return avatarPattern.test(value) ? value : undefined;
}

export function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

export function count(value: unknown): number {
  return isCount(value) ? value + 0 : 0;
}

export function optionalCount(value: unknown): number | undefined {
  return isCount(value) ? value + 0 : undefined;
}

export type IdPrefix = 'usr' | 'agtc' | 'msg' | 'topic' | 'conv' | 'dev';

const identifierPatterns: Record<IdPrefix, RegExp> = {
  usr: /^usr_[0-9a-f]{32}$/,
  agtc: /^agtc_[0-9a-f]{32}$/,
  msg: /^msg_[0-9a-f]{32}$/,
  topic: /^topic_[0-9a-f]{32}$/,
  conv: /^conv_[0-9a-f]{32}$/,
  dev: /^dev_[0-9a-f]{32}$/,
};

export function identifier(prefix: IdPrefix, value: unknown): string | undefined {
  return typeof value === 'string' && identifierPatterns[prefix].test(value) ? value : undefined;
}

export function presence(value: unknown): Presence {
  return value === 'online' || value === 'offline' ? value : 'unknown';
}

export function oneOf<T extends string>(value: unknown, choices: readonly T[]): T | undefined {
  return typeof value === 'string' && (choices as readonly string[]).includes(value)
    ? (value as T)
    : undefined;
}

export function list(reply: unknown): readonly unknown[] {
  if (Array.isArray(reply)) return reply;
  const items = member(reply, 'items');
  if (Array.isArray(items)) return items;
  return reject();
}

export function listOf<T>(reply: unknown, reader: (entry: unknown) => T | undefined): T[] {
  const result: T[] = [];
  for (const entry of list(reply)) {
    const record = reader(entry);
    if (record !== undefined) result.push(record);
  }
  return result;
}
