import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { HStack, classes } from '../../kit';
import '../../styles/pieces.css';

export interface RowButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'children'> {
  readonly children?: ReactNode;
  readonly compact?: boolean;
}

// A whole list row as one button.
export function RowButton({ children, compact = false, className, ...rest }: RowButtonProps) {
  const step = compact ? 2 : 3;
  return (
    <button {...rest} type="button" className={classes('row-control', className)}>
      <HStack as="span" align="center" gap={step} padding={step}>
        {children}
      </HStack>
    </button>
  );
}
