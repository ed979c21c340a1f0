export { MessageComposer } from './MessageComposer';
export { TopicComposer, type TopicComposerProps } from './TopicComposer';
export type { ComposerProps } from './useComposer';
