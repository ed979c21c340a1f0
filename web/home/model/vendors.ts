// Which AI vendor a model id or a provider address belongs to, for drawing its logo.

export type Vendor =
  | 'openai'
  | 'claude'
  | 'deepseek'
  | 'kimi'
  | 'gemini'
  | 'qwen'
  | 'zhipu'
  | 'grok'
  | 'doubao'
  | 'minimax'
  | 'mistral';

export const vendors: readonly Vendor[] = [
  'openai',
  'claude',
  'deepseek',
  'kimi',
  'gemini',
  'qwen',
  'zhipu',
  'grok',
  'doubao',
  'minimax',
  'mistral',
];

// Tried in order: the first match wins, so the open-ended OpenAI pattern comes last.
const modelPatterns: readonly (readonly [Vendor, RegExp])[] = [
  ['claude', /claude/i],
  ['deepseek', /deepseek/i],
  ['kimi', /kimi|moonshot/i],
  ['gemini', /gemini|gemma/i],
  ['qwen', /qwen|qwq/i],
  ['zhipu', /(?:^|[^a-z])(?:chat)?glm/i],
  ['grok', /grok/i],
  ['doubao', /doubao/i],
  ['minimax', /minimax|abab/i],
  ['mistral', /mistral|mixtral|codestral|ministral|magistral|devstral|pixtral/i],
  ['openai', /(?:^|[/_-])(?:chatgpt|gpt|o\d+)(?=[-_.]|$)/i],
];

// The public API domains of each vendor; a host matches a domain or any subdomain of it.
const apiDomains: Readonly<Record<Vendor, readonly string[]>> = {
  openai: ['openai.com'],
  claude: ['anthropic.com'],
  deepseek: ['deepseek.com'],
  kimi: ['moonshot.cn', 'moonshot.ai', 'kimi.com'],
  gemini: ['generativelanguage.googleapis.com'],
  qwen: ['dashscope.aliyuncs.com', 'dashscope-intl.aliyuncs.com'],
  zhipu: ['bigmodel.cn', 'z.ai'],
  grok: ['x.ai'],
  doubao: ['volces.com', 'volcengineapi.com'],
  minimax: ['minimax.chat', 'minimaxi.com', 'minimax.io'],
  mistral: ['mistral.ai'],
};

function hostOf(baseUrl: string): string | undefined {
  try {
    return new URL(baseUrl).hostname.toLowerCase();
  } catch {
    return undefined;
  }
}

export function recogniseVendor(model?: string | null, baseUrl?: string | null): Vendor | undefined {
  if (model !== undefined && model !== null && model !== '') {
    for (const [vendor, pattern] of modelPatterns) {
      if (pattern.test(model)) return vendor;
    }
  }
  if (baseUrl === undefined || baseUrl === null || baseUrl === '') return undefined;
  const host = hostOf(baseUrl);
  if (host === undefined) return undefined;
  for (const vendor of vendors) {
    if (apiDomains[vendor].some((domain) => host === domain || host.endsWith(`.${domain}`))) return vendor;
  }
  return undefined;
}
