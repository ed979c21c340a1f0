import { EmptyPane } from '../pieces';
import type { ScreenProps } from '../screens';

// Stands in for the dashboard until it lands.
export function Dashboard({ t }: ScreenProps) {
  return <EmptyPane title={t('home')} description={t('dashboardIntro')} />;
}
