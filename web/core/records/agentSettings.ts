import { codePointLength, isObject } from './values';

export type NewMessages = 'topic-policy' | 'direct-only';
export type ReplyPolicy = 'automatic' | 'disabled';

// Members are camelCase, as the native record names them.
export interface AgentSettings {
  readonly name: string;
  readonly introduction: string;
  readonly newMessages: NewMessages;
  readonly replyPolicy: ReplyPolicy;
  readonly lazyLoading: boolean;
  readonly contextMessages: number;
}

const control = /\p{Cc}/u;
const lineOrParagraphSeparator = /[\u2028\u2029]/u;
const alphabetic = /\p{Alphabetic}/u;

export function utf8Length(value: string): number {
  let bytes = 0;
  for (const char of value) {
    const code = char.codePointAt(0) as number;
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }
  return bytes;
}

export function isValidSettingsName(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    value.trim() !== '' &&
    utf8Length(value) <= 80 &&
    !control.test(value)
  );
}

export function isValidIntroduction(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    codePointLength(value) <= 500 &&
    !control.test(value) &&
    !lineOrParagraphSeparator.test(value) &&
    (value === '' || alphabetic.test(value))
  );
}

export function isValidSettings(value: unknown): value is AgentSettings {
  if (!isObject(value)) return false;
  const { name, introduction, newMessages, replyPolicy, lazyLoading, contextMessages } = value;
  return (
    isValidSettingsName(name) &&
    isValidIntroduction(introduction) &&
    (newMessages === 'topic-policy' || newMessages === 'direct-only') &&
    (replyPolicy === 'automatic' || replyPolicy === 'disabled') &&
    typeof lazyLoading === 'boolean' &&
    Number.isInteger(contextMessages) &&
    (contextMessages as number) >= 0 &&
    (contextMessages as number) <= 50
  );
}

// A new record holding exactly the six members, or nothing.
export function readAgentSettings(value: unknown): AgentSettings | undefined {
  if (!isValidSettings(value)) return undefined;
  return {
    name: value.name,
    introduction: value.introduction,
    newMessages: value.newMessages,
    replyPolicy: value.replyPolicy,
    lazyLoading: value.lazyLoading,
    contextMessages: value.contextMessages + 0,
  };
}
