// The pieces every view shares. MarkdownText is imported from ../markdown directly, so the
// markdown and math code stays out of the main module and loads with the views that use it.
export { ActionButton, type ActionButtonProps } from './ActionButton';
export { BrandMark } from './BrandMark';
export { copyText } from './copyText';
export { EmptyPane, type EmptyPaneProps } from './EmptyPane';
export { Identity, type IdentityProps } from './Identity';
export { authorizationState, currentPresence, effectivePresence, presenceInView, type AuthorizationState } from './presence';
export { roomTitle, roomTitleTip } from './roomTitle';
export { RowButton, type RowButtonProps } from './RowButton';
export { StatusNotice } from './StatusNotice';
export { UnreadBadge, type UnreadBadgeProps } from './UnreadBadge';
