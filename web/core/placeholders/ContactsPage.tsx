import { EmptyPane } from '../pieces';
import type { ScreenProps } from '../screens';

// Stands in for the contacts page until it lands.
export function ContactsPage({ t }: ScreenProps) {
  return <EmptyPane title={t('contacts')} />;
}
