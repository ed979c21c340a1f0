import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { X } from 'lucide-react';
import { IconButton } from './Button';
import { classes } from './space';
import './dialog.css';

export type DialogDismissReason = 'close' | 'escape' | 'outside';

export interface DialogProps {
  readonly open: boolean;
  // Asked to close (close control, Escape, a press outside); the owner decides.
  readonly onDismiss?: (reason: DialogDismissReason) => void;
  // The same request for owners that need no reason.
  readonly onClose?: () => void;
  // A short confirmation: this text describes the dialog and the children are its
  // action buttons, laid out in a row at the end.
  readonly description?: ReactNode;
  readonly title: ReactNode;
  // "alert" for confirmations that need an answer; "form" for dialogs holding a form.
  readonly purpose?: 'default' | 'form' | 'alert';
  // Width in pixels; 440 when not given.
  readonly width?: number;
  // The id of the element that describes the dialog.
  readonly describedBy?: string | undefined;
  // Shows the close control in the header.
  readonly closeControl?: boolean;
  // Receives the focus when the dialog opens; the dialog itself otherwise.
  readonly initialFocus?: RefObject<HTMLElement | null>;
  // Returns the focus to where it was when the dialog closes; off when the owner places it.
  readonly restoreFocus?: boolean;
  // Padding steps around the content (the kit's quarter rem); 5 when not given.
  readonly padding?: number;
  readonly footer?: ReactNode;
  readonly className?: string;
  readonly children?: ReactNode;
}

const focusable =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusable)].filter((element) => !element.hidden);
}

// A modal dialog: focus stays inside while it is open, Escape and a press on the backdrop
// ask to dismiss it.
export function Dialog({
  open,
  onDismiss,
  onClose,
  description,
  title,
  purpose = 'default',
  width = 440,
  describedBy,
  closeControl = false,
  initialFocus,
  restoreFocus = true,
  padding = 5,
  footer,
  className,
  children,
}: DialogProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const descriptionId = useId();
  const dismiss = useRef((reason: DialogDismissReason) => {
    void reason;
  });
  dismiss.current = (reason) => {
    onDismiss?.(reason);
    onClose?.();
  };

  useEffect(() => {
    if (!open) return undefined;
    const before = document.activeElement as HTMLElement | null;
    const root = panel.current;
    if (root !== null && !root.contains(document.activeElement)) {
      const target = initialFocus?.current;
      (target !== null && target !== undefined && !target.hasAttribute('disabled') ? target : root).focus({
        preventScroll: true,
      });
    }
    return () => {
      if (restoreFocus && before !== null && before.isConnected) before.focus({ preventScroll: true });
    };
    // Only opening and closing move the focus.
  }, [open]);

  if (!open) return null;

  function onKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    if (event.key === 'Escape') {
      event.stopPropagation();
      event.preventDefault();
      dismiss.current('escape');
      return;
    }
    if (event.key !== 'Tab' || panel.current === null) return;
    const stops = tabStops(panel.current);
    if (stops.length === 0) {
      event.preventDefault();
      panel.current.focus();
      return;
    }
    const first = stops[0] as HTMLElement;
    const last = stops[stops.length - 1] as HTMLElement;
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === panel.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  }

  return (
    <div
      className="kit-dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) dismiss.current('outside');
      }}
    >
      <div
        ref={panel}
        role={purpose === 'alert' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={describedBy ?? (description === undefined ? undefined : descriptionId)}
        tabIndex={-1}
        className={classes('kit-dialog', `kit-dialog-${purpose}`, className)}
        style={{ width: `min(${width}px, calc(100vw - 2rem))`, ['--kit-dialog-pad' as string]: padding }}
        onKeyDown={onKeyDown}
      >
        <div className="kit-dialog-header">
          <h2 id={titleId} className="kit-dialog-title">
            {title}
          </h2>
          {closeControl && (
            <IconButton
              label="Close"
              icon={<X />}
              size="sm"
              tooltip={false}
              className="kit-dialog-close"
              onClick={() => dismiss.current('close')}
            />
          )}
        </div>
        {description === undefined ? (
          <div className="kit-dialog-body">{children}</div>
        ) : (
          <div className="kit-dialog-body">
            <p id={descriptionId} className="kit-dialog-text">
              {description}
            </p>
            <div className="kit-dialog-actions">{children}</div>
          </div>
        )}
        {footer !== undefined && <div className="kit-dialog-footer">{footer}</div>}
      </div>
    </div>
  );
}
