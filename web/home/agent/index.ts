export { AgentInspector, type AgentInspectorProps } from './AgentInspector';
export { AgentSettingsForm, type AgentSettingsFormProps } from './AgentSettingsForm';
export { WorkspaceAccessCard, type WorkspaceAccessCardProps } from './WorkspaceAccessCard';
export { WorkspaceAccessDialog, type WorkspaceAccessDialogProps } from './WorkspaceAccessDialog';
