import { useEffect, useId, useState, type ReactNode } from 'react';
import { classes } from './space';

function focusVisible(target: EventTarget): boolean {
  try {
    return (target as HTMLElement).matches(':focus-visible');
  } catch {
    return true;
  }
}

export interface TooltipProps {
  readonly content: string;
  readonly children: ReactNode;
  // Whether the tooltip describes the control; off when it repeats the control's name.
  readonly describes?: boolean;
  readonly className?: string;
}

// A text shown while the pointer rests on the control or it has keyboard focus; Escape
// dismisses it.
export function Tooltip({ content, children, describes = false, className }: TooltipProps) {
  const id = useId();
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  return (
    <span
      className={classes('kit-tooltip-anchor', className)}
      aria-describedby={describes ? id : undefined}
      onPointerEnter={() => setOpen(true)}
      onPointerLeave={() => setOpen(false)}
      onFocus={(event) => setOpen(focusVisible(event.target))}
      onBlur={() => setOpen(false)}
    >
      {children}
      <span id={id} role="tooltip" className="kit-tooltip" data-open={open || undefined} hidden={!open}>
        {content}
      </span>
    </span>
  );
}
