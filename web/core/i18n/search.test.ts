import { describe, expect, it } from 'vitest';
import { loweredText, searchNeedle } from './search';

describe('loweredText', () => {
  it('lower-cases each slot of a record and follows a change of text or locale', () => {
    const record = {};
    expect(loweredText(record, 'title', 'Release PLAN', 'en')).toBe('release plan');
    expect(loweredText(record, 'description', 'Über ALLES', 'en')).toBe('über alles');
    expect(loweredText(record, 'title', 'Release PLAN', 'en')).toBe('release plan');
    expect(loweredText(record, 'title', 'Next STEP', 'en')).toBe('next step');
    expect(loweredText(record, 'title', 'ΣΟΦΙΑ', 'zh-CN')).toBe('ΣΟΦΙΑ'.toLocaleLowerCase('zh-CN'));
    expect(loweredText({}, 'title', 'Other RECORD', 'en')).toBe('other record');
  });

  it.each([
    ['', ''],
    ['   ', ''],
    ['  Topic 19 ', 'topic 19'],
    ['MIXED case', 'mixed case'],
  ])('the needle of "%s" is "%s"', (search, needle) => {
    expect(searchNeedle(search, 'en')).toBe(needle);
  });
});
