import type { ReactNode } from 'react';
import { classes } from './space';

export interface IconProps {
  readonly children: ReactNode;
  readonly size?: 'sm' | 'md' | 'lg';
  readonly className?: string;
}

// Sizes an icon and hides it from assistive technology; its meaning is carried by the
// control's label.
export function Icon({ children, size = 'md', className }: IconProps) {
  return (
    <span className={classes('kit-icon', `kit-icon-${size}`, className)} aria-hidden="true">
      {children}
    </span>
  );
}
