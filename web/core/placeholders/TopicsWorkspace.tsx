import { EmptyPane } from '../pieces';
import type { ScreenProps } from '../screens';

// Stands in for the topics workspace until it lands.
export function TopicsWorkspace({ t }: ScreenProps) {
  return <EmptyPane title={t('topics')} description={t('pickTopic')} />;
}
