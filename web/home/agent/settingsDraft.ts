// Rules of the agent settings form, apart from the view so they can be tested on their own.
import { codePointLength, isValidSettings, type AgentSettings } from '../../core/records';

export interface SettingsDraft {
  // The saved settings the edit started from.
  readonly base: AgentSettings;
  readonly values: AgentSettings;
  // A save was refused because the settings changed elsewhere.
  readonly stale: boolean;
}

export type FormActivity = 'idle' | 'dirty' | 'saving';

export const introLimit = 500;

export function sameSettings(a: AgentSettings, b: AgentSettings): boolean {
  return (
    a.name === b.name &&
    a.introduction === b.introduction &&
    a.newMessages === b.newMessages &&
    a.replyPolicy === b.replyPolicy &&
    a.lazyLoading === b.lazyLoading &&
    a.contextMessages === b.contextMessages
  );
}

// The draft after one member changed: none again once the values are back at the base.
export function editDraft<K extends keyof AgentSettings>(
  draft: SettingsDraft | null,
  current: AgentSettings,
  member: K,
  value: AgentSettings[K],
): SettingsDraft | null {
  const base = draft?.base ?? current;
  const values = { ...(draft?.values ?? current), [member]: value };
  if (sameSettings(values, base)) return null;
  return { base, values, stale: draft?.stale ?? false };
}

const breaks = /[\u0009-\u000d\u0085\u2028\u2029]+/gu;

export function joinIntroduction(text: string): string {
  return text.replace(breaks, ' ');
}

// Not a type guard: a failed check must not narrow the values away.
export function settingsValid(values: AgentSettings): boolean {
  return isValidSettings(values);
}

export interface FieldErrors {
  readonly name: boolean;
  readonly introduction: boolean;
  readonly contextMessages: boolean;
}

// While the values are invalid, a field is flagged when the saved settings with that one
// member taken from the values would be invalid too.
export function fieldErrors(values: AgentSettings, current: AgentSettings): FieldErrors {
  if (settingsValid(values)) return { name: false, introduction: false, contextMessages: false };
  return {
    name: !isValidSettings({ ...current, name: values.name }),
    introduction: !isValidSettings({ ...current, introduction: values.introduction }),
    contextMessages: !isValidSettings({ ...current, contextMessages: values.contextMessages }),
  };
}

export function introductionLength(text: string): number {
  return codePointLength(text);
}

// The draft as the user would paste it back: the six members in their usual order.
export function draftText(values: AgentSettings): string {
  const ordered = {
    name: values.name,
    introduction: values.introduction,
    newMessages: values.newMessages,
    replyPolicy: values.replyPolicy,
    lazyLoading: values.lazyLoading,
    contextMessages: values.contextMessages,
  };
  return JSON.stringify(ordered, null, 2);
}

export function saveShortcut(platform: string | undefined): string {
  return platform !== undefined && platform.startsWith('Mac') ? '⌘S' : 'Ctrl+S';
}
