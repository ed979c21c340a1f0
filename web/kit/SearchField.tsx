import { Search, X } from 'lucide-react';
import { useRef, type RefObject } from 'react';
import { classes } from './space';
import './SearchField.css';

export interface SearchFieldProps {
  // The field's accessible name, also its placeholder.
  readonly label: string;
  // The clear button's accessible name.
  readonly clearLabel: string;
  readonly value: string;
  readonly onChange: (value: string) => void;
  // The input, for a caller that moves the focus to it.
  readonly inputRef?: RefObject<HTMLInputElement | null>;
  readonly className?: string;
}

// A search input with its magnifier and, while it holds text, our clear button, which empties
// the field and gives the focus back to the input.
export function SearchField({ label, clearLabel, value, onChange, inputRef, className }: SearchFieldProps) {
  const own = useRef<HTMLInputElement>(null);
  const input = inputRef ?? own;
  return (
    <div className={classes('kit-search', className)}>
      <Search className="kit-search-icon" aria-hidden="true" focusable="false" />
      <input
        ref={input}
        type="search"
        aria-label={label}
        placeholder={label}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {value !== '' && (
        <button
          type="button"
          className="kit-search-clear"
          aria-label={clearLabel}
          onClick={() => {
            onChange('');
            input.current?.focus();
          }}
        >
          <X aria-hidden="true" focusable="false" />
        </button>
      )}
    </div>
  );
}
