import { EmptyPane } from '../pieces';
import type { ScreenProps } from '../screens';

// Stands in for the direct-message roster and conversation until they land.
export function ConversationsPage({ t }: ScreenProps & { readonly kind: 'dm' }) {
  return <EmptyPane title={t('dms')} description={t('pickDM')} />;
}
