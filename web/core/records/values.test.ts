import { describe, expect, it } from 'vitest';
import { parseRfc3339 } from './rfc3339';
import {
  AVATAR_HOST,
  avatar,
  count,
  identifier,
  invalidResponse,
  list,
  listOf,
  longText,
  name,
  optionalCount,
  preview,
  presence,
  text,
  time,
} from './values';

const grin = '\u{1F600}'; // two UTF-16 units, one code point

describe('name rule', () => {
  it.each([
    ['not a string', 42, ''],
    ['null', null, ''],
    ['trimmed', '  Ada  ', 'Ada'],
    ['controls deleted', 'A\u0000d\u001fa\u007f\u009f', 'Ada'],
    ['bidi embeddings, overrides and isolates deleted', '\u202aA\u202bd\u202ca\u202d\u202e\u2066\u2067\u2068\u2069', 'Ada'],
    ['deletion after the trim keeps inner white space', 'Ada \u0007', 'Ada '],
    ['a leading control shields white space from the trim', '\u0001 Ada', ' Ada'],
    ['only controls', '\u0000\u0001\u202e', ''],
    ['tab and newline are controls', 'a\tb\nc', 'abc'],
    ['200 code points keep 160', 'x'.repeat(200), 'x'.repeat(160)],
    ['160 astral code points are 320 units', grin.repeat(170), grin.repeat(160)],
    ['a pair is never split', 'x'.repeat(159) + grin + 'y', 'x'.repeat(159) + grin],
  ])('%s', (_label, input, expected) => {
    expect(name(input)).toBe(expected);
  });
});

describe('long text rule', () => {
  it.each([
    ['not a string', 1, undefined, undefined],
    ['empty after trimming', ' \n\t ', undefined, undefined],
    ['keeps tab, line feed and carriage return inside', ' a\tb\r\nc\u0000 ', undefined, 'a\tb\r\nc'],
    ['deletes controls and bidi characters', 'a\u0085b\u202ec', undefined, 'abc'],
    ['deletion before the trim', '\u0001 a \u0002', undefined, 'a'],
    ['cuts at the limit in code points', grin.repeat(6), 5, grin.repeat(5)],
    ['default limit 20,000', 'y'.repeat(20001), undefined, 'y'.repeat(20000)],
  ])('%s', (_label, input, limit, expected) => {
    expect(longText(input, limit)).toBe(expected);
  });
});

describe('preview rule', () => {
  it.each([
    ['not a string', {}, undefined],
    ['controls become spaces and runs collapse', 'a\u0000\u0000b\n\n c\u202ed', 'a b c d'],
    ['blank', '\u0001\u202a ', undefined],
    ['320 code points', grin.repeat(400), grin.repeat(320)],
  ])('%s', (_label, input, expected) => {
    expect(preview(input)).toBe(expected);
  });
});

describe('avatar rule', () => {
  const base = `https://${AVATAR_HOST}/`;
  it.each([
    ['the fixed host', `${base}u/1?s=64`, true],
    ['exactly 2,048 units', base + 'a'.repeat(2048 - base.length), true],
    ['2,049 units', base + 'a'.repeat(2049 - base.length), false],
    ['another host', 'https://example.com/u/1', false],
    ['a host that only starts like it', `https://${AVATAR_HOST}.evil.test/u/1`, false],
    ['credentials before the host', `https://x@${AVATAR_HOST}/u/1`, false],
    ['plain http', `http://${AVATAR_HOST}/u/1`, false],
    ['a port', `https://${AVATAR_HOST}:443/u/1`, false],
    ['nothing after the slash', base, false],
    ['a fragment', `${base}u/1#x`, false],
    ['a backslash', `${base}u\\1`, false],
    ['white space', `${base}u 1`, false],
    ['a no-break space', `${base}u\u00a01`, false],
    ['a control character', `${base}u\u00851`, false],
    ['not a string', 7, false],
  ])('%s', (_label, input, kept) => {
    expect(avatar(input)).toBe(kept ? input : undefined);
  });
});

describe('counts', () => {
  it.each([
    [0, 0, 0],
    [7, 7, 7],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
    [Number.MAX_SAFE_INTEGER + 1, 0, undefined],
    [-1, 0, undefined],
    [1.5, 0, undefined],
    ['3', 0, undefined],
    [null, 0, undefined],
    [Number.NaN, 0, undefined],
  ])('%s', (input, asCount, asOptional) => {
    expect(count(input)).toBe(asCount);
    expect(optionalCount(input)).toBe(asOptional);
  });
});

describe('identifier rule', () => {
  const hex = '0123456789abcdef0123456789abcdef';
  it.each([
    ['usr', `usr_${hex}`, true],
    ['agtc', `agtc_${hex}`, true],
    ['msg', `msg_${hex}`, true],
    ['topic', `topic_${hex}`, true],
    ['conv', `conv_${hex}`, true],
    ['dev', `dev_${hex}`, true],
    ['usr', `agtc_${hex}`, false],
    ['usr', `usr_${hex.toUpperCase()}`, false],
    ['usr', `usr_${hex}0`, false],
    ['usr', `usr_${hex.slice(1)}`, false],
    ['usr', `usr-${hex}`, false],
    ['usr', ` usr_${hex}`, false],
  ] as const)('%s %s', (prefix, input, kept) => {
    expect(identifier(prefix, input)).toBe(kept ? input : undefined);
  });
});

describe('text, presence and list rules', () => {
  it('keeps strings only', () => {
    expect(text('x')).toBe('x');
    expect(text(1)).toBeUndefined();
  });

  it('maps anything but online and offline to unknown', () => {
    expect(presence('online')).toBe('online');
    expect(presence('offline')).toBe('offline');
    expect(presence('Online')).toBe('unknown');
    expect(presence(undefined)).toBe('unknown');
  });

  it('takes the reply or its items and rejects anything else', () => {
    expect(list([1])).toEqual([1]);
    expect(list({ items: [2], has_more: false })).toEqual([2]);
    for (const reply of [{}, { items: {} }, null, 'x', { data: [] }]) {
      expect(() => list(reply)).toThrow(expect.objectContaining(invalidResponse));
    }
  });

  it('drops entries the reader gives nothing for', () => {
    expect(listOf([1, 'a', 2], (entry) => (typeof entry === 'number' ? entry * 2 : undefined))).toEqual([2, 4]);
  });
});

describe('time rule', () => {
  it.each([
    ['2024-03-01T12:00:00Z', Date.UTC(2024, 2, 1, 12)],
    ['2024-03-01t12:00:00z', Date.UTC(2024, 2, 1, 12)],
    ['2024-03-01T12:00:00.5Z', Date.UTC(2024, 2, 1, 12, 0, 0, 500)],
    ['2024-03-01T12:00:00.123456789Z', Date.UTC(2024, 2, 1, 12, 0, 0, 123)],
    ['2024-03-01T12:00:00.999999Z', Date.UTC(2024, 2, 1, 12, 0, 0, 999)],
    ['2024-03-01T12:00:00+02:30', Date.UTC(2024, 2, 1, 9, 30)],
    ['2024-03-01T00:30:00-01:00', Date.UTC(2024, 2, 1, 1, 30)],
    ['2024-02-29T00:00:00Z', Date.UTC(2024, 1, 29)],
    ['0001-01-01T00:00:00Z', -62135596800000],
    ['9999-12-31T23:59:59Z', 253402300799000],
    // A leap second is the last instant of its minute.
    ['2016-12-31T23:59:60Z', Date.UTC(2016, 11, 31, 23, 59, 59, 999)],
    ['2016-12-31T23:59:60.25Z', Date.UTC(2016, 11, 31, 23, 59, 59, 999)],
    ['2016-12-31T15:59:60-08:00', Date.UTC(2016, 11, 31, 23, 59, 59, 999)],
    ['2017-01-01T05:29:60+05:30', Date.UTC(2016, 11, 31, 23, 59, 59, 999)],
    ['2024-03-01T23:59:60Z', Date.UTC(2024, 2, 1, 23, 59, 59, 999)],
    ['9999-12-31T23:59:60Z', 253402300799999],
  ])('%s', (input, expected) => {
    expect(time(input)).toBe(expected);
  });

  it.each([
    '2024-03-01',
    '2024-03-01T12:00:00',
    '2024-03-01 12:00:00Z',
    '2024-03-01T12:00Z',
    '2024-03-01T12:00:00.Z',
    '2024-03-01T12:00:00.1234567890Z',
    '2024-02-30T00:00:00Z',
    '2023-02-29T00:00:00Z',
    '2024-13-01T00:00:00Z',
    '2024-03-01T24:00:00Z',
    '2024-03-01T23:58:60Z',
    '2024-03-01T12:00:60Z',
    '2024-03-01T23:59:60+01:00',
    '2024-03-01T23:59:61Z',
    '2024-03-01T12:00:00+24:00',
    '2024-03-01T12:00:00+0200',
    '9999-12-31T23:59:59-00:01',
    ' 2024-03-01T12:00:00Z',
    'Fri, 01 Mar 2024 12:00:00 GMT',
    '+002024-03-01T12:00:00Z',
  ])('%s is unreadable', (input) => {
    expect(parseRfc3339(input)).toBeNaN();
  });

  it('reads non-strings as unreadable', () => {
    expect(time(1700000000000)).toBeNaN();
    expect(time(null)).toBeNaN();
  });
});
