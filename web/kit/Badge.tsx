import type { HTMLAttributes, ReactNode } from 'react';
import { classes } from './space';

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  readonly tone?: 'neutral' | 'accent' | 'attention' | 'success' | 'warning';
  readonly children?: ReactNode;
}

export function Badge({ tone = 'neutral', className, children, ...rest }: BadgeProps) {
  return (
    <span {...rest} className={classes('kit-badge', `kit-badge-${tone}`, className)}>
      {children}
    </span>
  );
}
