import { Bell } from 'lucide-react';
import { Icon, Text, Tooltip } from '../../kit';
import type { Translate } from '../i18n';
import '../../styles/pieces.css';

export interface UnreadBadgeProps {
  readonly count: number;
  readonly t: Translate;
}

// The shown number stops at "99+"; the accessible label keeps the exact count.
export function UnreadBadge({ count, t }: UnreadBadgeProps) {
  if (!(count > 0)) return null;
  const label = `${count} ${t('unread')}`;
  return (
    <Tooltip content={label}>
      <span className="unread" role="img" aria-label={label}>
        <Icon size="sm">
          <Bell />
        </Icon>
        <Text size="xs" tone="inherit">
          {count > 99 ? '99+' : count}
        </Text>
      </span>
    </Tooltip>
  );
}
