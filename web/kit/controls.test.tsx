import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Dialog } from './Dialog';
import { RadioList, RadioListItem } from './RadioList';
import { Selector, type SelectorEntry } from './Selector';
import { SearchField } from './SearchField';
import { TextField } from './TextField';

afterEach(cleanup);

const entries: SelectorEntry[] = [
  { value: 'a', label: 'Alpha' },
  { value: 'b', label: 'Beta' },
  { divider: true },
  { value: 'c', label: 'Gamma' },
];

function LiveSelector(props: { readonly searchable?: boolean; readonly onChange?: (value: string | null) => void }) {
  const [value, setValue] = useState<string | null>(null);
  return (
    <Selector
      label="Letter"
      value={value}
      options={entries}
      clearable
      searchable={props.searchable ?? false}
      searchPlaceholder="Search letters"
      noMatchesText="Nothing"
      placeholder="Pick one"
      onChange={(next) => {
        setValue(next);
        props.onChange?.(next);
      }}
    />
  );
}

describe('Selector', () => {
  it('chooses with the keyboard and returns the focus to its button', () => {
    render(<LiveSelector />);
    const trigger = screen.getByRole('combobox', { name: 'Letter' });
    expect(trigger.textContent).toContain('Pick one');
    fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    const list = screen.getByRole('listbox');
    expect(document.activeElement).toBe(list);
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'End' });
    fireEvent.keyDown(list, { key: 'Enter' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger.textContent).toContain('Gamma');
    expect(document.activeElement).toBe(trigger);
  });

  it('closes on Escape without choosing', () => {
    const onChange = vi.fn();
    render(<LiveSelector onChange={onChange} />);
    fireEvent.click(screen.getByRole('combobox', { name: 'Letter' }));
    fireEvent.keyDown(screen.getByRole('listbox'), { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it('filters by the search text and says when nothing matches', () => {
    render(<LiveSelector searchable />);
    fireEvent.click(screen.getByRole('combobox', { name: 'Letter' }));
    const search = screen.getByRole('combobox', { name: 'Search letters' });
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: 'et' } });
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(['Beta']);
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(screen.getByRole('combobox', { name: 'Letter' }).textContent).toContain('Beta');
    fireEvent.click(screen.getByRole('combobox', { name: 'Letter' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Search letters' }), { target: { value: 'zz' } });
    expect(screen.getByText('Nothing')).toBeTruthy();
  });

  it('clears the choice', () => {
    const onChange = vi.fn();
    render(<LiveSelector onChange={onChange} />);
    fireEvent.click(screen.getByRole('combobox', { name: 'Letter' }));
    fireEvent.click(screen.getByRole('option', { name: 'Alpha' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear selection' }));
    expect(onChange).toHaveBeenLastCalledWith(null);
    expect(screen.getByRole('combobox', { name: 'Letter' }).textContent).toContain('Pick one');
  });

  it('does not open while disabled or loading', () => {
    const { rerender } = render(<Selector label="L" value={null} options={entries} onChange={vi.fn()} disabled />);
    fireEvent.click(screen.getByRole('combobox', { name: 'L' }));
    expect(screen.queryByRole('listbox')).toBeNull();
    rerender(<Selector label="L" value={null} options={entries} onChange={vi.fn()} loading />);
    expect(screen.getByRole('combobox', { name: 'L' }).getAttribute('aria-busy')).toBe('true');
  });
});

describe('RadioList', () => {
  it('reports the chosen value', () => {
    const onChange = vi.fn();
    render(
      <RadioList label="Access" value="r" onChange={onChange}>
        <RadioListItem value="r" label="Read" />
        <RadioListItem value="w" label="Write" description="Can change files" />
      </RadioList>,
    );
    expect(screen.getByRole('group', { name: 'Access' })).toBeTruthy();
    expect((screen.getByRole('radio', { name: 'Read' }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'Write' }));
    expect(onChange).toHaveBeenCalledWith('w');
  });
});

describe('TextField', () => {
  it('ties its hint and error to the input', () => {
    render(<TextField label="URL" description="Where it lives" error="Required" />);
    const input = screen.getByLabelText('URL');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    const described = (input.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent);
    expect(described).toEqual(['Where it lives', 'Required']);
  });
});

describe('Dialog', () => {
  it('keeps the focus inside and asks to close on Escape and outside presses', () => {
    const onDismiss = vi.fn();
    render(
      <>
        <button type="button">Outside</button>
        <Dialog open title="Confirm" onDismiss={onDismiss} closeControl footer={<button type="button">OK</button>}>
          <p>Body</p>
        </Dialog>
      </>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Confirm' });
    expect(document.activeElement).toBe(dialog);
    const ok = screen.getByRole('button', { name: 'OK' });
    ok.focus();
    fireEvent.keyDown(ok, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    fireEvent.mouseDown(dialog.parentElement as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onDismiss.mock.calls.map((call) => call[0])).toEqual(['escape', 'outside', 'close']);
  });

  it('lays out a short confirmation from a description and its buttons', () => {
    const onClose = vi.fn();
    render(
      <Dialog open title="Resend?" description="It may arrive twice." onClose={onClose}>
        <button type="button">Send</button>
      </Dialog>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Resend?' });
    expect(document.getElementById(dialog.getAttribute('aria-describedby') ?? '')?.textContent).toBe('It may arrive twice.');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('SearchField', () => {
  function Field({ onChange }: { readonly onChange: (value: string) => void }) {
    const [value, setValue] = useState('');
    return (
      <SearchField
        label="Find a topic"
        clearLabel="Clear search"
        value={value}
        className="extra"
        onChange={(next) => {
          onChange(next);
          setValue(next);
        }}
      />
    );
  }

  it('is a named search box whose clear button shows only with text, empties it and gives the focus back', () => {
    const onChange = vi.fn();
    const { container } = render(<Field onChange={onChange} />);
    const box = screen.getByRole('searchbox', { name: 'Find a topic' }) as HTMLInputElement;
    expect(box.placeholder).toBe('Find a topic');
    expect(container.firstElementChild?.className).toBe('kit-search extra');
    expect(screen.queryByRole('button')).toBeNull();
    fireEvent.change(box, { target: { value: 'release' } });
    expect(onChange).toHaveBeenLastCalledWith('release');
    const clear = screen.getByRole('button', { name: 'Clear search' });
    clear.focus();
    fireEvent.click(clear);
    expect(onChange).toHaveBeenLastCalledWith('');
    expect(box.value).toBe('');
    expect(document.activeElement).toBe(box);
    expect(screen.queryByRole('button')).toBeNull();
  });
});
