import { EmptyPane } from '../pieces';
import type { DevicesScreenProps } from '../screens';

// Stands in for the devices page until it lands.
export function DevicesPage({ t }: DevicesScreenProps) {
  return <EmptyPane title={t('devices')} description={t('devicesIntro')} />;
}
