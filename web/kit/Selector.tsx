import { Check, ChevronDown, X } from 'lucide-react';
import {
  memo,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { classes } from './space';
import './Selector.css';

export interface SelectorOption {
  readonly value: string;
  readonly label: string;
  readonly icon?: ReactNode;
  readonly disabled?: boolean;
}

export interface SelectorDivider {
  readonly divider: true;
}

export type SelectorEntry = SelectorOption | SelectorDivider;

export interface SelectorProps {
  readonly label: ReactNode;
  readonly hideLabel?: boolean;
  readonly value: string | null;
  readonly onChange: (value: string | null) => void;
  readonly options: readonly SelectorEntry[];
  readonly placeholder?: string;
  readonly description?: ReactNode;
  readonly disabled?: boolean;
  readonly loading?: boolean;
  readonly required?: boolean;
  // Offers a control that clears the choice (onChange(null)).
  readonly clearable?: boolean;
  readonly fullWidth?: boolean;
  // Offers a search field above the options.
  readonly searchable?: boolean;
  readonly searchPlaceholder?: string;
  // Shown when there are no options at all.
  readonly emptyText?: string;
  // Shown when a search matches nothing.
  readonly noMatchesText?: string;
  readonly className?: string;
}

function isOption(entry: SelectorEntry): entry is SelectorOption {
  return !('divider' in entry);
}

interface RowProps {
  readonly id: string | undefined;
  readonly option: SelectorOption;
  readonly selected: boolean;
  readonly active: boolean;
  readonly onHover: (value: string) => void;
  readonly onChoose: (option: SelectorOption) => void;
}

// Rows re-render only when their own marks change, so moving through a long list stays
// cheap.
const SelectorRow = memo(
  function SelectorRow({ id, option, selected, active, onHover, onChoose }: RowProps) {
    return (
      <div
        id={id}
        role="option"
        aria-selected={selected}
        aria-disabled={option.disabled || undefined}
        data-active={active || undefined}
        className="kit-selector-option"
        onMouseMove={() => {
          if (!option.disabled && !active) onHover(option.value);
        }}
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => onChoose(option)}
      >
        {option.icon !== undefined && (
          <span className="kit-selector-icon" aria-hidden="true">
            {option.icon}
          </span>
        )}
        <span className="kit-selector-option-label">{option.label}</span>
        {selected && <Check className="kit-selector-check" aria-hidden="true" focusable="false" />}
      </div>
    );
  },
  (before, after) =>
    before.id === after.id &&
    before.option === after.option &&
    before.selected === after.selected &&
    before.active === after.active &&
    before.onHover === after.onHover &&
    before.onChoose === after.onChoose,
);

// A single-choice picker with a popup list, optionally searchable. Arrow keys, Home and End
// move through the options, Enter chooses, Escape closes.
export function Selector({
  label,
  hideLabel = false,
  value,
  onChange,
  options,
  placeholder = 'Select…',
  description,
  disabled = false,
  loading = false,
  required = false,
  clearable = false,
  fullWidth = false,
  searchable = false,
  searchPlaceholder = 'Search',
  emptyText = 'No options',
  noMatchesText = 'No matches',
  className,
}: SelectorProps) {
  const id = useId();
  const labelId = `${id}-label`;
  const listId = `${id}-list`;
  const hintId = `${id}-hint`;
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const control = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<CSSProperties | undefined>(undefined);
  const trigger = useRef<HTMLButtonElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const inert = disabled || loading;

  const chosen = useMemo(
    () => options.find((entry): entry is SelectorOption => isOption(entry) && entry.value === value),
    [options, value],
  );
  const shown = useMemo(() => {
    const needle = query.trim().toLocaleLowerCase();
    if (!searchable || needle === '') return options;
    return options.filter(
      (entry) =>
        isOption(entry) &&
        (entry.label.toLocaleLowerCase().includes(needle) || entry.value.toLocaleLowerCase().includes(needle)),
    );
  }, [options, query, searchable]);
  const choices = useMemo(() => shown.filter((entry): entry is SelectorOption => isOption(entry) && !entry.disabled), [shown]);
  // Positions among the choosable options, for their element ids; looked up once per list.
  const positions = useMemo(() => new Map(choices.map((option, index) => [option.value, index])), [choices]);

  useEffect(() => {
    if (inert && open) setOpen(false);
  }, [inert, open]);

  useEffect(() => {
    if (!open) return undefined;
    (searchable ? search.current : list.current)?.focus({ preventScroll: true });
    const outside = (event: MouseEvent) => {
      if (root.current !== null && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [open, searchable]);

  useEffect(() => {
    if (!open || active === null || list.current === null) return;
    const element = list.current.querySelector<HTMLElement>('[data-active]');
    element?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active]);

  // The popup floats over scrolling containers (a dialog's body, say): it is placed by the
  // viewport beside the control, above it when there is more room there.
  useLayoutEffect(() => {
    if (!open) return undefined;
    const measure = () => {
      const box = control.current?.getBoundingClientRect();
      if (box === undefined) return;
      const below = window.innerHeight - box.bottom;
      const above = box.top;
      const upward = below < 240 && above > below;
      const room = Math.max(120, (upward ? above : below) - 16);
      setPlace(
        upward
          ? { position: 'fixed', left: box.left, right: 'auto', width: box.width, top: 'auto', bottom: window.innerHeight - box.top, maxHeight: room }
          : { position: 'fixed', left: box.left, right: 'auto', width: box.width, top: box.bottom, bottom: 'auto', maxHeight: room },
      );
    };
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [open]);

  function show() {
    if (inert) return;
    setQuery('');
    setActive(chosen?.value ?? (options.find((entry): entry is SelectorOption => isOption(entry) && !entry.disabled)?.value ?? null));
    setOpen(true);
  }

  function close(refocus = true) {
    setOpen(false);
    if (refocus) trigger.current?.focus({ preventScroll: true });
  }

  function choose(option: SelectorOption) {
    if (option.disabled) return;
    onChange(option.value);
    close();
  }

  const chooseLatest = useRef(choose);
  chooseLatest.current = choose;
  const chooseRow = useCallback((option: SelectorOption) => chooseLatest.current(option), []);

  function move(step: number | 'first' | 'last') {
    if (choices.length === 0) return;
    const index = active === null ? -1 : (positions.get(active) ?? -1);
    let next: number;
    if (step === 'first') next = 0;
    else if (step === 'last') next = choices.length - 1;
    else if (index < 0) next = step > 0 ? 0 : choices.length - 1;
    else next = Math.min(choices.length - 1, Math.max(0, index + step));
    setActive((choices[next] as SelectorOption).value);
  }

  function onPopupKey(event: KeyboardEvent<HTMLDivElement>) {
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        move(1);
        break;
      case 'ArrowUp':
        event.preventDefault();
        move(-1);
        break;
      case 'Home':
        if (!searchable || event.target !== search.current) {
          event.preventDefault();
          move('first');
        }
        break;
      case 'End':
        if (!searchable || event.target !== search.current) {
          event.preventDefault();
          move('last');
        }
        break;
      case 'Enter': {
        event.preventDefault();
        const option = choices.find((entry) => entry.value === active);
        if (option !== undefined) choose(option);
        break;
      }
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        close();
        break;
      case 'Tab':
        close(false);
        break;
      default:
    }
  }

  function onTriggerKey(event: KeyboardEvent<HTMLButtonElement>) {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      show();
    }
  }

  const activePosition = active === null ? undefined : positions.get(active);
  const activeId = activePosition === undefined ? undefined : `${id}-option-${activePosition}`;
  const hasOptions = options.some(isOption);
  const clearShown = clearable && chosen !== undefined && !inert;
  const emptyMessage = !hasOptions ? emptyText : shown.some(isOption) ? undefined : noMatchesText;

  return (
    <div ref={root} className={classes('kit-selector', fullWidth && 'kit-selector-full', className)}>
      <span id={labelId} className={hideLabel ? 'kit-visually-hidden' : 'kit-field-label'}>
        {label}
      </span>
      <div ref={control} className="kit-selector-control">
        <button
          ref={trigger}
          type="button"
          role="combobox"
          className="kit-selector-trigger"
          aria-labelledby={labelId}
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-controls={open ? listId : undefined}
          aria-required={required || undefined}
          aria-busy={loading || undefined}
          aria-describedby={description === undefined ? undefined : hintId}
          disabled={inert}
          data-placeholder={chosen === undefined || undefined}
          data-clearable={clearShown || undefined}
          onClick={() => (open ? close(false) : show())}
          onKeyDown={onTriggerKey}
        >
          {chosen?.icon !== undefined && (
            <span className="kit-selector-icon" aria-hidden="true">
              {chosen.icon}
            </span>
          )}
          <span className="kit-selector-value">{chosen?.label ?? placeholder}</span>
          {loading ? (
            <span className="kit-spinner" aria-hidden="true" />
          ) : (
            <ChevronDown className="kit-selector-chevron" aria-hidden="true" focusable="false" />
          )}
        </button>
        {clearShown && (
          <button
            type="button"
            className="kit-selector-clear"
            aria-label="Clear selection"
            onClick={() => {
              onChange(null);
              trigger.current?.focus({ preventScroll: true });
            }}
          >
            <X aria-hidden="true" focusable="false" />
          </button>
        )}
      </div>
      {description !== undefined && (
        <span id={hintId} className="kit-field-hint">
          {description}
        </span>
      )}
      {open && (
        <div className="kit-selector-popup" style={place} onKeyDown={onPopupKey}>
          {searchable && (
            <input
              ref={search}
              type="search"
              className="kit-selector-search"
              role="combobox"
              aria-label={searchPlaceholder}
              aria-controls={listId}
              aria-expanded="true"
              aria-autocomplete="list"
              aria-activedescendant={activeId}
              placeholder={searchPlaceholder}
              autoComplete="off"
              spellCheck={false}
              value={query}
              onChange={(event) => {
                setQuery(event.target.value);
                setActive(null);
              }}
            />
          )}
          <div
            ref={list}
            id={listId}
            role="listbox"
            aria-labelledby={labelId}
            tabIndex={searchable ? -1 : 0}
            aria-activedescendant={searchable ? undefined : activeId}
            className="kit-selector-list"
          >
            {shown.map((entry, index) => {
              if (!isOption(entry)) {
                return <div key={`divider-${index}`} role="separator" className="kit-selector-divider" />;
              }
              const position = entry.disabled ? undefined : positions.get(entry.value);
              return (
                <SelectorRow
                  key={entry.value}
                  id={position === undefined ? undefined : `${id}-option-${position}`}
                  option={entry}
                  selected={entry.value === value}
                  active={entry.value === active}
                  onHover={setActive}
                  onChoose={chooseRow}
                />
              );
            })}
            {emptyMessage !== undefined && (
              <div role="presentation" className="kit-selector-empty">
                {emptyMessage}
              </div>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
