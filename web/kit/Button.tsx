import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { Icon } from './Icon';
import { classes } from './space';
import { Tooltip } from './Tooltip';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'destructive';
export type ButtonSize = 'sm' | 'md' | 'lg';

interface CommonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
  readonly variant?: ButtonVariant;
  readonly size?: ButtonSize;
  // Busy: shows a spinner, is marked busy and cannot be pressed.
  readonly loading?: boolean;
  // Marks the control as the current page.
  readonly current?: boolean;
}

export interface ButtonProps extends CommonProps {
  readonly icon?: ReactNode;
  readonly children?: ReactNode;
}

function Spinner() {
  return <span className="kit-spinner" aria-hidden="true" />;
}

export function Button({
  variant = 'secondary',
  size = 'md',
  loading = false,
  current = false,
  disabled,
  icon,
  type = 'button',
  className,
  children,
  ...rest
}: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      className={classes('kit-button', `kit-button-${variant}`, `kit-button-${size}`, className)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      aria-current={current ? 'page' : undefined}
    >
      {loading ? <Spinner /> : icon !== undefined && <Icon>{icon}</Icon>}
      {children !== undefined && <span className="kit-button-label">{children}</span>}
    </button>
  );
}

export interface IconButtonProps extends CommonProps {
  // The accessible name; also the tooltip unless another is given.
  readonly label: string;
  readonly icon: ReactNode;
  readonly tooltip?: string | false;
  readonly children?: ReactNode;
}

export function IconButton({
  label,
  icon,
  tooltip,
  variant = 'ghost',
  size = 'md',
  loading = false,
  current = false,
  disabled,
  type = 'button',
  className,
  children,
  ...rest
}: IconButtonProps) {
  const button = (
    <button
      {...rest}
      type={type}
      aria-label={label}
      className={classes('kit-button', 'kit-icon-button', `kit-button-${variant}`, `kit-button-${size}`, className)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      aria-current={current ? 'page' : undefined}
    >
      {loading ? <Spinner /> : <Icon>{icon}</Icon>}
      {children}
    </button>
  );
  if (tooltip === false) return button;
  const text = tooltip ?? label;
  return (
    <Tooltip content={text} describes={text !== label}>
      {button}
    </Tooltip>
  );
}
