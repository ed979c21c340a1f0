import { describe, expect, it } from 'vitest';
import { loweredText, searchNeedle, searchText } from './search';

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

describe('searchText', () => {
  it('joins the lower-cased fields so that a needle matches within one field only', () => {
    const text = searchText({}, ['Release PLAN', 'Über ALLES'], 'en');
    expect(text.includes('plan')).toBe(true);
    expect(text.includes('über')).toBe(true);
    expect(text.includes('planüber')).toBe(false);
    expect(text.includes('plan über')).toBe(false);
  });

  it('follows a change of a field, of the number of fields or of the locale', () => {
    const record = {};
    expect(searchText(record, ['Title', ''], 'en')).toBe('title\u0000');
    expect(searchText(record, ['Title', 'Brief'], 'en')).toBe('title\u0000brief');
    expect(searchText(record, ['Title'], 'en')).toBe('title');
    expect(searchText(record, ['ΣΟΦΙΑ'], 'zh-CN')).toBe('ΣΟΦΙΑ'.toLocaleLowerCase('zh-CN'));
    expect(searchText(record, ['Title'], 'en')).toBe('title');
  });
});
