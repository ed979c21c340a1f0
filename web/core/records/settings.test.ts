import { describe, expect, it } from 'vitest';
import { isValidSettings, readAgentSettings } from './agentSettings';
import { readSettingsBundle } from './settingsBundle';
import { id } from './testIds';
import { invalidResponse } from './values';
import { accessChoices, readWorkspace, type Workspace } from './workspace';

const agent = id('agtc', 1);
const other = id('agtc', 2);
const dev = id('dev', 1);

const settings = {
  name: 'Reviewer',
  introduction: 'Reviews pull requests.',
  newMessages: 'topic-policy',
  replyPolicy: 'automatic',
  lazyLoading: false,
  contextMessages: 20,
};

const workspace = {
  alias: 'work',
  deviceId: dev,
  path: '/home/ada/work',
  mode: 'project',
  access: 'workspace-read',
  harness: 'brenlo',
  revision: '7',
  available: true,
  capability: 'full',
};

describe('isValidSettings', () => {
  it.each([
    ['the base record', {}, true],
    ['name of 80 UTF-8 bytes', { name: 'é'.repeat(40) }, true],
    ['name of 81 UTF-8 bytes', { name: 'é'.repeat(40) + 'x' }, false],
    ['name of 20 four-byte characters', { name: '\u{1F600}'.repeat(20) }, true],
    ['blank name', { name: ' \u3000 ' }, false],
    ['name with a control', { name: 'Re\u0085viewer' }, false],
    ['name with a bidi override (not Cc)', { name: 'Re\u202eviewer' }, true],
    ['empty introduction', { introduction: '' }, true],
    ['introduction of 500 code points', { introduction: '\u{1F600}'.repeat(499) + 'a' }, true],
    ['introduction of 501 code points', { introduction: 'a'.repeat(501) }, false],
    ['introduction without a letter', { introduction: '1234 !!' }, false],
    ['introduction in Chinese', { introduction: '审阅代码' }, true],
    ['introduction with a newline', { introduction: 'a\nb' }, false],
    ['introduction with U+2028', { introduction: 'a\u2028b' }, false],
    ['introduction with U+2029', { introduction: 'a\u2029b' }, false],
    ['newMessages direct-only', { newMessages: 'direct-only' }, true],
    ['newMessages other', { newMessages: 'all' }, false],
    ['replyPolicy disabled', { replyPolicy: 'disabled' }, true],
    ['replyPolicy other', { replyPolicy: 'manual' }, false],
    ['lazyLoading not boolean', { lazyLoading: 'false' }, false],
    ['contextMessages 0', { contextMessages: 0 }, true],
    ['contextMessages 50', { contextMessages: 50 }, true],
    ['contextMessages 51', { contextMessages: 51 }, false],
    ['contextMessages -1', { contextMessages: -1 }, false],
    ['contextMessages 2.5', { contextMessages: 2.5 }, false],
    ['contextMessages missing', { contextMessages: undefined }, false],
  ])('%s', (_label, patch, valid) => {
    expect(isValidSettings({ ...settings, ...patch })).toBe(valid);
  });

  it('refuses non-objects and keeps exactly the six members', () => {
    expect(isValidSettings(null)).toBe(false);
    expect(isValidSettings([settings])).toBe(false);
    expect(readAgentSettings({ ...settings, extra: true })).toEqual(settings);
    expect(readAgentSettings({ ...settings, name: '' })).toBeUndefined();
  });
});

describe('Workspace', () => {
  it.each([
    ['the base record', {}, true],
    ['a drive path with "/"', { path: 'C:/work' }, true],
    ['a drive path with "\\"', { path: 'd:\\work' }, true],
    ['a UNC path', { path: '\\\\server\\share' }, true],
    ['a relative path', { path: 'work' }, false],
    ['only "/"', { path: '/' }, false],
    ['a path with a control', { path: '/a\u0007b' }, false],
    ['a path with U+2028', { path: '/a\u2028b' }, false],
    ['a path with an isolate', { path: '/a\u2067b' }, false],
    ['alias of 40 characters', { alias: 'a'.repeat(40) }, true],
    ['alias of 41 characters', { alias: 'a'.repeat(41) }, false],
    ['alias starting with a digit', { alias: '1work' }, false],
    ['alias my_repo-2', { alias: 'my_repo-2' }, true],
    ['revision 0', { revision: '0' }, true],
    ['revision 2^64 - 1', { revision: '18446744073709551615' }, true],
    ['revision 2^64', { revision: '18446744073709551616' }, false],
    ['revision 01', { revision: '01' }, false],
    ['revision as a number', { revision: 7 }, false],
    ['revision of 21 digits', { revision: '100000000000000000000' }, false],
    ['a bad device id', { deviceId: 'dev_1' }, false],
    ['an unknown harness', { harness: 'other' }, false],
    ['available missing', { available: undefined }, false],
    ['an unknown capability', { capability: 'write' }, false],
    ['access read-only', { access: 'read-only' }, true],
    ['mode standalone', { mode: 'standalone' }, true],
  ])('%s', (_label, patch, kept) => {
    expect(readWorkspace({ ...workspace, ...patch }) !== undefined).toBe(kept);
  });

  it.each([
    ['full brenlo', {}, ['workspace-read', 'workspace-full']],
    ['full codex', { harness: 'codex' }, ['workspace-read']],
    ['read brenlo', { capability: 'read' }, ['workspace-read']],
    ['capability none', { capability: 'none' }, []],
    ['unavailable', { available: false }, []],
    ['a drive path', { path: 'C:/work' }, []],
  ])('accessChoices of %s', (_label, patch, choices) => {
    const read = readWorkspace({ ...workspace, ...patch }) as Workspace;
    expect(accessChoices(read)).toEqual(choices);
  });
});

describe('SettingsBundle', () => {
  it('reads settings without workspaces as absent workspaces', () => {
    const bundle = readSettingsBundle({ settings: { [agent]: settings, [other]: { ...settings, name: '' }, junk: settings } });
    expect(bundle).toEqual({ hidden: [], items: { [agent]: settings } });
    expect('workspaces' in bundle).toBe(false);
  });

  it('reads a bare settings map', () => {
    expect(readSettingsBundle({ [agent]: settings, hidden: [agent] })).toEqual({ hidden: [agent], items: { [agent]: settings } });
  });

  it('reads workspaces, dropping bad keys and records', () => {
    const bundle = readSettingsBundle({
      settings: {},
      workspaces: { [agent]: workspace, [other]: { ...workspace, revision: '01' }, [dev]: workspace },
    });
    expect(bundle.workspaces).toEqual({ [agent]: workspace });
    expect(readSettingsBundle({ settings: {}, workspaces: {} }).workspaces).toEqual({});
  });

  it.each([
    ['the first present of hidden, hidden_ids, hiddenIds', { hidden: null, hidden_ids: [agent, 'x', 3, other], hiddenIds: [] }, [agent, other]],
    ['hiddenIds last', { hiddenIds: [other] }, [other]],
    ['a non-array', { hidden: agent }, []],
  ])('hidden: %s', (_label, patch, hidden) => {
    expect(readSettingsBundle({ settings: {}, ...patch }).hidden).toEqual(hidden);
  });

  it.each([
    ['a non-object reply', [settings]],
    ['null', null],
    ['settings null', { settings: null }],
    ['settings an array', { settings: [] }],
    ['workspaces without settings', { workspaces: {} }],
    ['workspaces an array', { settings: {}, workspaces: [] }],
    ['workspaces null', { settings: {}, workspaces: null }],
  ])('rejects %s', (_label, reply) => {
    expect(() => readSettingsBundle(reply)).toThrow(expect.objectContaining(invalidResponse));
  });
});
