import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';
import '../../styles/controls.css';

export interface PlainButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
  readonly look?: 'primary' | 'secondary' | 'ghost' | 'danger' | 'destructive';
  readonly small?: boolean;
  readonly icon?: ReactNode;
  // Busy: a spinner takes the icon's place and the button cannot be pressed.
  readonly loading?: boolean;
  readonly ref?: Ref<HTMLButtonElement>;
  readonly children?: ReactNode;
}

// A native button in the shared control look of the workspace pages.
export function PlainButton({
  look = 'secondary',
  small = false,
  icon,
  loading = false,
  disabled,
  type = 'button',
  className,
  children,
  ...rest
}: PlainButtonProps) {
  const base = look === 'danger' || look === 'destructive' ? 'secondary' : look;
  const names = ['topic-btn', `topic-btn-${base}`, `plain-btn-${look}`, small ? 'plain-btn-small' : '', className ?? '']
    .filter(Boolean)
    .join(' ');
  return (
    <button
      {...rest}
      type={type}
      className={names}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
    >
      {loading ? <span className="plain-btn-spinner" aria-hidden="true" /> : icon}
      {children !== undefined && <span>{children}</span>}
    </button>
  );
}
