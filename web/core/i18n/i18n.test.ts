import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LoginNotice, SessionNotice } from '../store/notices';
import { MessageCatalogue, type MessageKey } from './catalogue';
import { SessionCatalogue } from './catalogue.session';
import { ChineseCatalogue } from './catalogue.zh-CN';
import { initialLocale, localeStorageKey, persistLocale } from './locale';
import { countText, fill, loadCatalogue, makeTranslator } from './translator';

const placeholderNames = new Set([
  'agent', 'count', 'device', 'limit', 'name', 'online', 'open', 'owner', 'shortcut', 'shown', 'status', 'total', 'used',
]);

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([a-zA-Z]+)\}/g)].map((match) => match[1] as string).sort();
}

describe('MessageCatalogue', () => {
  const entries = (Object.keys(MessageCatalogue) as MessageKey[]).map(
    (key) => [key, [MessageCatalogue[key], ChineseCatalogue[key]]] as [string, [string, string]],
  );

  it('holds 440 keys, each with an English and a Chinese text', () => {
    expect(entries).toHaveLength(440);
    expect(Object.keys(ChineseCatalogue).sort()).toEqual(Object.keys(MessageCatalogue).sort());
    for (const [key, texts] of entries) {
      expect(texts, key).toHaveLength(2);
      expect(texts[0].trim(), key).not.toBe('');
      expect(texts[1].trim(), key).not.toBe('');
      expect(key, key).toMatch(/^[a-z][A-Za-z]*(?:_[a-z_-]+)?$/);
    }
  });

  it('names nothing that exists only on a Mac', () => {
    for (const [key, texts] of entries) {
      for (const text of texts) expect(text, key).not.toMatch(/\bMac\b|macOS|⌘|Activity Monitor|活动监视器|Finder|访达/);
    }
  });

  it('uses the same known placeholders in both languages', () => {
    for (const [key, [english, chinese]] of entries) {
      expect(placeholders(chinese), key).toEqual(placeholders(english));
      for (const name of placeholders(english)) expect(placeholderNames.has(name), `${key}: {${name}}`).toBe(true);
    }
  });

  it('has every key built from a prefix and a record value', () => {
    const built = [
      ...['environment', 'file', 'desktop', 'agent'].map((v) => `localModelSource_${v}`),
      ...['missing', 'model_missing', 'invalid', 'unverified', 'connected', 'rejected', 'unavailable'].map((v) => `localModelStatus_${v}`),
      ...['automatic', 'openai', 'anthropic'].map((v) => `localModelFormat_${v}`),
      ...['workspace-read', 'workspace-full'].flatMap((v) => [`workspace_${v}`, `workspaceHint_${v}`]),
    ];
    for (const key of built) expect(Object.hasOwn(MessageCatalogue, key), key).toBe(true);
  });

  it('has every key that the code passes to t', () => {
    const root = join(import.meta.dirname, '..', '..');
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        if (name === 'node_modules' || name === 'dist') continue;
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    for (const dir of ['core', 'kit', 'conversations', 'home']) {
      try {
        walk(join(root, dir));
      } catch {
        // a folder that does not exist yet
      }
    }
    const used = new Set<string>();
    for (const file of files) {
      const source = readFileSync(file, 'utf8');
      for (const match of source.matchAll(/\bt\(\s*(?:'([^'\\]+)'|"([^"\\]+)"|`([^`$\\]+)`)\s*[,)]/g)) {
        used.add(match[1] ?? match[2] ?? (match[3] as string));
      }
      // A count's key, and its singular form, which English must have.
      for (const match of source.matchAll(/\bcountText\(\s*t,\s*'([^'\\]+)'/g)) {
        used.add(match[1] as string);
        used.add(`${match[1] as string}One`);
      }
    }
    const missing = [...used].filter((key) => !Object.hasOwn(MessageCatalogue, key));
    expect(missing).toEqual([]);
  });
});

// The sign-in and session screens show before the workspace's code (and its texts) has
// loaded: every text they may show must be in the part bundled with the page.
describe('the texts bundled with the page', () => {
  const notices: Record<SessionNotice | LoginNotice, true> = {
    sessionEnded: true,
    sessionUnavailable: true,
    accessUnconfirmed: true,
    logoutUnconfirmed: true,
    signingOut: true,
    refreshFailed: true,
    localUnavailable: true,
    updateRequired: true,
    codeExpired: true,
    browserUnavailable: true,
  };

  it('hold every key the screens before the workspace name, and every notice they show', () => {
    const dir = join(import.meta.dirname, '..');
    const files = [
      ...readdirSync(join(dir, 'session'))
        .filter((name) => name.endsWith('.tsx') && !name.endsWith('.test.tsx'))
        .map((name) => join(dir, 'session', name)),
      join(dir, 'root', 'RenderGuard.tsx'),
      join(dir, 'RootView.tsx'),
    ];
    // Any quoted word that is a key: the screens also pick keys into variables before t().
    const named = files.flatMap((file) =>
      [...readFileSync(file, 'utf8').matchAll(/'([A-Za-z_-]+)'/g)]
        .map((match) => match[1] as string)
        .filter((word) => Object.hasOwn(MessageCatalogue, word)),
    );
    expect(named).toContain('signInTitle');
    expect(named).toContain('signOutPending');
    const missing = [...new Set([...named, ...Object.keys(notices)])].filter((key) => !Object.hasOwn(SessionCatalogue, key));
    expect(missing).toEqual([]);
  });

  it('translate the sign-in screen before the workspace has loaded', async () => {
    vi.resetModules();
    const fresh = await import('./translator');
    expect(fresh.makeTranslator('en')('signInTitle')).toBe('Sign in to TOLVI');
    const t = fresh.makeTranslator('en');
    expect(t('nav')).toBe('nav');
    fresh.addEnglishTexts({ nav: 'Workspace navigation' });
    expect(t('nav')).toBe('Workspace navigation');
  });
});

describe('loadCatalogue', () => {
  it('translates to English until the Chinese texts are loaded, then to Chinese', async () => {
    vi.resetModules();
    const fresh = await import('./translator');
    expect(fresh.catalogueLoaded('en')).toBe(true);
    expect(fresh.catalogueLoaded('zh-CN')).toBe(false);
    expect(fresh.makeTranslator('zh-CN')('unread')).toBe('unread');
    await fresh.loadCatalogue('zh-CN');
    expect(fresh.catalogueLoaded('zh-CN')).toBe(true);
    expect(fresh.makeTranslator('zh-CN')('unread')).toBe('条未读');
  });
});

describe('makeTranslator', () => {
  it('picks the text for the locale and gives an unknown key back', () => {
    expect(makeTranslator('en')('unread')).toBe('unread');
    expect(makeTranslator('zh-CN')('unread')).toBe('条未读');
    expect(makeTranslator('en')('signInTitle')).toBe('Sign in to TOLVI');
    expect(makeTranslator('zh-CN')('noSuchKey')).toBe('noSuchKey');
    expect(makeTranslator('en')('toString')).toBe('toString');
  });

  it.each([
    ['en', 'participantsCount', 0, '0 participants'],
    ['en', 'participantsCount', 1, '1 participant'],
    ['en', 'participantsCount', 2, '2 participants'],
    ['en', 'messagesCount', 1, '1 entry'],
    ['en', 'messagesCount', 1234, '1,234 entries'],
    ['en', 'inboxPending', 1, '1 pending request'],
    ['en', 'inboxPending', 3, '3 pending requests'],
    ['en', 'overviewUnreadRooms', 1, 'In 1 conversation'],
    ['en', 'overviewUnreadRooms', 2, 'Across 2 conversations'],
    ['en', 'settingsIntroLong', 1, 'Remove 1 character to fit the limit.'],
    ['en', 'settingsIntroLong', 1200, 'Remove 1,200 characters to fit the limit.'],
    ['zh-CN', 'participantsCount', 1, '1 人参与'],
    ['zh-CN', 'messagesCount', 1234, '1,234 条发言'],
    ['zh-CN', 'inboxPending', 1, '1 条待回复请求'],
    ['zh-CN', 'overviewUnreadRooms', 2, '分布于 2 个会话'],
  ] as const)('counts in %s: %s of %i reads %s', async (locale, key, count, text) => {
    await loadCatalogue(locale);
    expect(countText(makeTranslator(locale), key, count, locale)).toBe(text);
  });

  it.each([
    ['en', 0, 1, '0 of 1 authorized Agent reports online'],
    ['en', 1, 1, '1 of 1 authorized Agent reports online'],
    ['en', 1, 2, '1 of 2 authorized Agents report online'],
    ['en', 0, 1200, '0 of 1,200 authorized Agents report online'],
    ['zh-CN', 1, 1, '1 个已授权智能体中，1 个上报在线'],
    ['zh-CN', 2, 6, '6 个已授权智能体中，2 个上报在线'],
  ] as const)('the agent summary in %s: %i of %i reads %s', async (locale, online, total, text) => {
    await loadCatalogue(locale);
    expect(countText(makeTranslator(locale), 'dashboardAgentSummary', total, locale, { online })).toBe(text);
  });

  it('fills the first occurrence of each placeholder, numbers for the locale', () => {
    expect(fill('{count} pending requests', { count: 1234 }, 'en')).toBe('1,234 pending requests');
    expect(fill('{name} and {name}', { name: '$&' }, 'en')).toBe('$& and {name}');
  });
});

describe('initialLocale and persistLocale', () => {
  afterEach(() => {
    window.localStorage.clear();
    document.documentElement.lang = '';
  });

  function storageWith(value: string | null) {
    return () => ({ getItem: () => value, setItem: () => undefined });
  }

  it.each([
    ['en', 'zh-CN', 'en'],
    ['zh-CN', 'en-US', 'zh-CN'],
    ['zh', 'en-US', 'en'],
    ['fr', 'zh-TW', 'zh-CN'],
    [null, 'ZH-hant-HK', 'zh-CN'],
    [null, 'zh', 'zh-CN'],
    [null, 'en-GB', 'en'],
    [null, 'C', 'en'],
    [null, '', 'en'],
  ])('stored %s with platform %s gives %s', (stored, language, expected) => {
    expect(initialLocale(storageWith(stored), language)).toBe(expected);
  });

  it('gives English when storage cannot be read at all', () => {
    const broken = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    expect(initialLocale(broken, 'zh-CN')).toBe('en');
    expect(initialLocale(() => ({ getItem: broken, setItem: broken }), 'zh-CN')).toBe('en');
  });

  it('marks the document and stores the choice, ignoring a failed write', () => {
    persistLocale('zh-CN');
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(window.localStorage.getItem(localeStorageKey)).toBe('zh-CN');
    expect(initialLocale()).toBe('zh-CN');
    const full = () => ({
      getItem: () => null,
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    });
    expect(() => persistLocale('en', full)).not.toThrow();
    expect(document.documentElement.lang).toBe('en');
  });
});
