import { EmptyPane } from '../pieces';
import type { InboxScreenProps } from '../screens';

// Stands in for the inbox page until it lands.
export function InboxPage({ t }: InboxScreenProps) {
  return <EmptyPane title={t('inbox')} description={t('inboxIntro')} />;
}
