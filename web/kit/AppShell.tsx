import type { HTMLAttributes, ReactNode } from 'react';
import { classes } from './space';

export interface AppShellProps {
  readonly variant?: 'surface' | 'body';
  // Padding around the content; off for layouts that draw to the edges.
  readonly contentPadding?: boolean;
  readonly header?: ReactNode;
  readonly banner?: ReactNode;
  readonly className?: string;
  readonly children?: ReactNode;
}

export function AppShell({ variant = 'body', contentPadding = true, header, banner, className, children }: AppShellProps) {
  return (
    <div className={classes('kit-app-shell', `kit-app-shell-${variant}`, className)}>
      {header}
      {banner}
      <main className={classes('kit-app-content', contentPadding && 'kit-app-content-padded')}>{children}</main>
    </div>
  );
}

export interface TopNavProps extends Omit<HTMLAttributes<HTMLElement>, 'children'> {
  // The navigation landmark's accessible name.
  readonly label: string;
  readonly start?: ReactNode;
  readonly end?: ReactNode;
}

export function TopNav({ label, start, end, className, ...rest }: TopNavProps) {
  return (
    <header className={classes('kit-top-nav', className)}>
      <nav {...rest} aria-label={label} className="kit-top-nav-bar">
        <div className="kit-top-nav-start">{start}</div>
        <div className="kit-top-nav-end">{end}</div>
      </nav>
    </header>
  );
}
