// The message catalogue: every fixed text of the views in English. It is bundled in two
// parts: the sign-in and session screens' texts with the page (catalogue.session.ts) and the
// workspace's with the workspace's code (catalogue.workspace.ts). Simplified Chinese
// (catalogue.zh-CN.ts) loads whole when chosen; placeholders in braces are the same in both.

import { SessionCatalogue } from './catalogue.session';
import { WorkspaceCatalogue } from './catalogue.workspace';

export const MessageCatalogue = { ...SessionCatalogue, ...WorkspaceCatalogue } as const;

export type MessageKey = keyof typeof MessageCatalogue;
