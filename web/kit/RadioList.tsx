import { createContext, useContext, useId, type ReactNode } from 'react';
import { classes } from './space';
import './RadioList.css';

interface RadioListContext {
  readonly name: string;
  readonly value: string | null;
  readonly disabled: boolean;
  readonly onChange: (value: string) => void;
}

const Context = createContext<RadioListContext | null>(null);

export interface RadioListProps {
  readonly label: string;
  // Hides the label visually; it still names the group.
  readonly hideLabel?: boolean;
  readonly value: string | null;
  readonly onChange: (value: string) => void;
  readonly disabled?: boolean;
  readonly className?: string;
  readonly children?: ReactNode;
}

// A group of native radio buttons drawn as selectable rows; arrow keys move the choice.
export function RadioList({ label, hideLabel = false, value, onChange, disabled = false, className, children }: RadioListProps) {
  const name = useId();
  return (
    <fieldset className={classes('kit-radio-list', className)} disabled={disabled}>
      <legend className={hideLabel ? 'kit-visually-hidden' : 'kit-radio-list-label'}>{label}</legend>
      <Context.Provider value={{ name, value, disabled, onChange }}>
        <div className="kit-radio-list-items">{children}</div>
      </Context.Provider>
    </fieldset>
  );
}

export interface RadioListItemProps {
  readonly value: string;
  readonly label: ReactNode;
  readonly description?: ReactNode;
  readonly disabled?: boolean;
}

export function RadioListItem({ value, label, description, disabled = false }: RadioListItemProps) {
  const group = useContext(Context);
  const id = useId();
  if (group === null) return null;
  const checked = group.value === value;
  return (
    <label className="kit-radio-item" data-checked={checked || undefined} data-disabled={disabled || group.disabled || undefined}>
      <input
        type="radio"
        className="kit-radio-input"
        name={group.name}
        value={value}
        checked={checked}
        disabled={disabled || group.disabled}
        aria-labelledby={`${id}-label`}
        aria-describedby={description === undefined ? undefined : id}
        onChange={(event) => {
          if (event.target.checked) group.onChange(value);
        }}
      />
      <span className="kit-radio-text">
        <span id={`${id}-label`} className="kit-radio-label">
          {label}
        </span>
        {description !== undefined && (
          <span id={id} className="kit-radio-description">
            {description}
          </span>
        )}
      </span>
    </label>
  );
}
