import { identifier, isObject, oneOf } from './values';

export type WorkspaceMode = 'project' | 'standalone';
export type WorkspaceAccess = 'read-only' | 'workspace-read' | 'workspace-full';
export type GrantableAccess = 'workspace-read' | 'workspace-full';
export type Harness = 'brenlo' | 'codex';
export type Capability = 'full' | 'read' | 'none';

// An agent's local working copy. revision is an unsigned 64-bit integer held as text.
export interface Workspace {
  readonly alias: string;
  readonly deviceId: string;
  readonly path: string;
  readonly mode: WorkspaceMode;
  readonly access: WorkspaceAccess;
  readonly harness: Harness;
  readonly revision: string;
  readonly available: boolean;
  readonly capability: Capability;
}

const aliasPattern = /^[a-z][a-z0-9_-]{0,39}$/;
const pathPattern = /^(?:\/|[A-Za-z]:[/\\]|\\\\)[^]/;
const pathForbidden = /[\p{Cc}\u2028-\u202e\u2066-\u2069]/u;
const revisionPattern = /^(?:0|[1-9]\d{0,19})$/;
const maxRevision = 18446744073709551615n;

export function isWorkspaceRevision(value: unknown): value is string {
  return typeof value === 'string' && revisionPattern.test(value) && BigInt(value) <= maxRevision;
}

export function readWorkspace(value: unknown): Workspace | undefined {
  if (!isObject(value)) return undefined;
  const { alias, path, available, revision } = value;
  const deviceId = identifier('dev', value.deviceId);
  const mode = oneOf(value.mode, ['project', 'standalone'] as const);
  const access = oneOf(value.access, ['read-only', 'workspace-read', 'workspace-full'] as const);
  const harness = oneOf(value.harness, ['brenlo', 'codex'] as const);
  const capability = oneOf(value.capability, ['full', 'read', 'none'] as const);
  if (
    typeof alias !== 'string' ||
    !aliasPattern.test(alias) ||
    deviceId === undefined ||
    typeof path !== 'string' ||
    !pathPattern.test(path) ||
    pathForbidden.test(path) ||
    mode === undefined ||
    access === undefined ||
    harness === undefined ||
    !isWorkspaceRevision(revision) ||
    typeof available !== 'boolean' ||
    capability === undefined
  ) {
    return undefined;
  }
  return { alias, deviceId, path, mode, access, harness, revision, available, capability };
}

// The modes that may be granted; taking access away ("read-only") is always allowed
// and so is not listed.
export function accessChoices(workspace: Workspace): GrantableAccess[] {
  if (!workspace.available || workspace.capability === 'none' || !workspace.path.startsWith('/')) {
    return [];
  }
  if (workspace.capability === 'full' && workspace.harness === 'brenlo') {
    return ['workspace-read', 'workspace-full'];
  }
  return ['workspace-read'];
}
