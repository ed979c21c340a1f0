import { useId, type Ref, type TextareaHTMLAttributes } from 'react';
import { classes } from './space';
import './textarea.css';

export interface TextAreaProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'children'> {
  // The accessible name; shown above the field unless hidden.
  readonly label: string;
  readonly hideLabel?: boolean;
  // An error shown under the field as a status; the field is then marked invalid.
  readonly error?: string | undefined;
  readonly ref?: Ref<HTMLTextAreaElement>;
}

export function TextArea({ label, hideLabel = false, error, id, className, ref, ...rest }: TextAreaProps) {
  const own = useId();
  const fieldId = id ?? own;
  const errorId = `${fieldId}-error`;
  const invalid = error !== undefined && error !== '';
  const described = [rest['aria-describedby'], invalid ? errorId : undefined].filter(Boolean).join(' ');
  return (
    <span className={classes('kit-textarea', className)} data-invalid={invalid || undefined}>
      <label htmlFor={fieldId} className={hideLabel ? 'kit-visually-hidden' : 'kit-field-label'}>
        {label}
      </label>
      <textarea
        {...rest}
        ref={ref}
        id={fieldId}
        className="kit-textarea-field"
        aria-invalid={invalid || rest['aria-invalid'] || undefined}
        aria-describedby={described === '' ? undefined : described}
      />
      {invalid && (
        <span id={errorId} role="status" className="kit-field-error">
          {error}
        </span>
      )}
    </span>
  );
}
