import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TextArea } from './TextArea';

afterEach(cleanup);

describe('TextArea', () => {
  it('is named by its label, shown or hidden', () => {
    const { rerender } = render(<TextArea label="Notes" value="" onChange={() => {}} />);
    expect(screen.getByText('Notes').className).toBe('kit-field-label');
    expect(screen.getByRole('textbox', { name: 'Notes' })).toBeTruthy();
    rerender(<TextArea label="Notes" hideLabel value="" onChange={() => {}} />);
    expect(screen.getByText('Notes').className).toBe('kit-visually-hidden');
    expect(screen.getByRole('textbox', { name: 'Notes' })).toBeTruthy();
  });

  it('shows an error as a status, marks the field invalid and keeps other descriptions', () => {
    render(<TextArea label="Notes" error="Too long." aria-describedby="hint" value="" onChange={() => {}} />);
    const field = screen.getByRole('textbox', { name: 'Notes' });
    expect(field.getAttribute('aria-invalid')).toBe('true');
    const status = screen.getByRole('status');
    expect(status.textContent).toBe('Too long.');
    expect(field.getAttribute('aria-describedby')).toBe(`hint ${status.id}`);
  });

  it('passes edits and the ref through', () => {
    const onChange = vi.fn();
    const ref = { current: null as HTMLTextAreaElement | null };
    render(<TextArea label="Notes" value="" onChange={onChange} ref={ref} rows={2} />);
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'x' } });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(ref.current?.rows).toBe(2);
    expect(ref.current?.getAttribute('aria-invalid')).toBeNull();
  });
});
