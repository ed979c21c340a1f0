import type { ButtonHTMLAttributes, MouseEventHandler, ReactNode } from 'react';
import { Button, IconButton, type ButtonVariant } from '../../kit/Button';

export interface ActionButtonProps
  extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children' | 'type' | 'onClick' | 'disabled'> {
  readonly label: string;
  readonly icon: ReactNode;
  readonly onClick?: MouseEventHandler<HTMLButtonElement>;
  readonly disabled?: boolean;
  readonly busy?: boolean;
  readonly primary?: boolean;
  readonly destructive?: boolean;
  readonly type?: 'button' | 'submit' | 'reset';
  // Shows the label as text; otherwise the label names an icon button and is its tooltip.
  readonly labeled?: boolean;
  // Marks the button as the page being shown.
  readonly current?: boolean;
}

export function ActionButton({
  label,
  icon,
  onClick,
  disabled = false,
  busy = false,
  primary = false,
  destructive = false,
  type = 'button',
  labeled = false,
  current = false,
  ...rest
}: ActionButtonProps) {
  const variant: ButtonVariant = destructive ? 'destructive' : primary ? 'primary' : 'ghost';
  const common = { ...rest, variant, size: 'md' as const, type, onClick, disabled, loading: busy, current };
  return labeled ? (
    <Button {...common} icon={icon}>
      {label}
    </Button>
  ) : (
    <IconButton {...common} label={label} icon={icon} />
  );
}
