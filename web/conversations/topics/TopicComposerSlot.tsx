import type { Translate } from '../../core/i18n';
import type { Message, Room } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import type { Draft } from '../../core/store/draft';

export interface TopicComposerSlotProps {
  readonly room: Room;
  readonly desktop: DesktopStore;
  readonly t: Translate;
  readonly draft: Draft;
  readonly timeline: readonly Message[];
  readonly onSubmitted: () => void;
}

// TODO(topic composer): mount TopicComposer from ../composer here once it lands; the props
// are already the ones it takes.
export function TopicComposerSlot({ room }: TopicComposerSlotProps) {
  return <div className="topic-composer-slot" data-room={room.id} />;
}
