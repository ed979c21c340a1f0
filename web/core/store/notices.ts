// Failures never reach the user as codes: each becomes one of these message keys.

import { isGone, type ErrorValue } from '../ipc';

export type SessionNotice =
  | 'sessionEnded'
  | 'sessionUnavailable'
  | 'accessUnconfirmed'
  | 'logoutUnconfirmed'
  | 'signingOut'
  | 'refreshFailed'
  | 'localUnavailable'
  | 'updateRequired';

export type LoginNotice = 'localUnavailable' | 'updateRequired' | 'codeExpired' | 'browserUnavailable';

export type DraftError =
  | 'sendingBlocked'
  | 'replyInvalid'
  | 'topicScopeChanged'
  | 'mentionInvalid'
  | 'postingCheckFailed'
  | 'localUnavailable';

export type LocalModelNotice =
  | 'localModelSaved'
  | 'localModelLoadFailed'
  | 'localModelCheckChanged'
  | 'localModelCheckFailed'
  | 'localModelSaveInvalid'
  | 'localModelSaveUnconfirmed'
  | 'localModelListKeyRequired'
  | 'localModelListConnectionInvalid'
  | 'localModelListRejected'
  | 'localModelListUnsupported'
  | 'localModelListInvalid'
  | 'localModelListLimit'
  | 'localModelListTimeout'
  | 'localModelListFailed';

export type WorkspaceOutcome =
  | 'workspaceChanged'
  | 'workspaceOffline'
  | 'workspaceUnconfirmed'
  | 'workspaceAccessUnavailable'
  | 'workspaceRejected';

export type DeviceActionOutcome = 'actionUnavailable' | 'settingsChanged';

export function errorNotice(error: ErrorValue): 'updateRequired' | 'localUnavailable' {
  return error.code === 'daemon_update_required' ? 'updateRequired' : 'localUnavailable';
}

export type SendOutcome =
  | { readonly phase: 'blocked'; readonly error: 'sendingBlocked' }
  | { readonly phase: 'ready'; readonly error: 'replyInvalid' | 'topicScopeChanged' | 'mentionInvalid' }
  | { readonly phase: 'uncertain'; readonly error?: undefined };

export function sendError(error: ErrorValue): SendOutcome {
  if (isGone(error) || error.code === 'topic_not_open' || error.code === 'agent_dm_unavailable') {
    return { phase: 'blocked', error: 'sendingBlocked' };
  }
  switch (error.code) {
    case 'invalid_reply_to':
    case 'topic_message_unavailable':
      return { phase: 'ready', error: 'replyInvalid' };
    case 'topic_visibility_changed':
      return { phase: 'ready', error: 'topicScopeChanged' };
    case 'invalid_reply_target':
      return { phase: 'ready', error: 'mentionInvalid' };
    default:
      return { phase: 'uncertain' };
  }
}

export type LocalModelOp = 'local_model' | 'check_local_model' | 'save_local_model';

export function localModelNotice(op: LocalModelOp, error: ErrorValue): LocalModelNotice {
  switch (op) {
    case 'local_model':
      return 'localModelLoadFailed';
    case 'check_local_model':
      return error.code === 'model_settings_changed' ? 'localModelCheckChanged' : 'localModelCheckFailed';
    case 'save_local_model':
      return error.status === 400 || error.status === 422
        ? 'localModelSaveInvalid'
        : 'localModelSaveUnconfirmed';
  }
}

const listNotices: Readonly<Record<string, LocalModelNotice>> = {
  model_catalog_key_required: 'localModelListKeyRequired',
  invalid_model_connection: 'localModelListConnectionInvalid',
  model_catalog_rejected: 'localModelListRejected',
  model_catalog_unsupported: 'localModelListUnsupported',
  model_catalog_malformed: 'localModelListInvalid',
  invalid_response: 'localModelListInvalid',
  model_catalog_limit: 'localModelListLimit',
  model_catalog_timeout: 'localModelListTimeout',
};

export function listModelsNotice(error: ErrorValue): LocalModelNotice {
  return Object.hasOwn(listNotices, error.code)
    ? (listNotices[error.code] as LocalModelNotice)
    : 'localModelListFailed';
}

export function isListModelsNotice(notice: string | undefined): boolean {
  return notice !== undefined && notice.startsWith('localModelList');
}

export function workspaceFailure(error: ErrorValue): WorkspaceOutcome {
  if (error.code === 'agent_worktree_unavailable') return 'workspaceAccessUnavailable';
  if (error.status === 409) return 'workspaceChanged';
  if (error.status >= 400 && error.status <= 499) return 'workspaceRejected';
  return 'workspaceUnconfirmed';
}
