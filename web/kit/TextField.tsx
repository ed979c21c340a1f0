import { useId, type InputHTMLAttributes, type ReactNode, type Ref } from 'react';
import { classes } from './space';
import './TextField.css';

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'children'> {
  readonly label: ReactNode;
  readonly hideLabel?: boolean;
  // A hint under the field; it describes the field.
  readonly description?: ReactNode;
  // Shown under the field in place of nothing; also marks the field invalid.
  readonly error?: ReactNode;
  readonly invalid?: boolean;
  readonly fullWidth?: boolean;
  readonly ref?: Ref<HTMLInputElement>;
}

// A labelled single-line text input with an optional hint and error line.
export function TextField({
  label,
  hideLabel = false,
  description,
  error,
  invalid = false,
  fullWidth = false,
  id,
  className,
  ref,
  ...rest
}: TextFieldProps) {
  const own = useId();
  const inputId = id ?? own;
  const hintId = `${inputId}-hint`;
  const errorId = `${inputId}-error`;
  const flagged = invalid || (error !== undefined && error !== null && error !== false);
  const describedBy = [
    rest['aria-describedby'],
    description !== undefined ? hintId : undefined,
    flagged && error !== undefined ? errorId : undefined,
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div className={classes('kit-field', fullWidth && 'kit-field-full', className)}>
      <label htmlFor={inputId} className={hideLabel ? 'kit-visually-hidden' : 'kit-field-label'}>
        {label}
      </label>
      <input
        {...rest}
        ref={ref}
        id={inputId}
        className="kit-field-control"
        aria-invalid={flagged || undefined}
        aria-describedby={describedBy === '' ? undefined : describedBy}
      />
      {flagged && error !== undefined && (
        <span id={errorId} className="kit-field-error">
          {error}
        </span>
      )}
      {description !== undefined && (
        <span id={hintId} className="kit-field-hint">
          {description}
        </span>
      )}
    </div>
  );
}
