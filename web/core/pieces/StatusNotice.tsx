import { Children, type ReactNode } from 'react';
import { Text } from '../../kit/Text';
import '../../styles/pieces.css';

function isEmpty(children: ReactNode): boolean {
  return Children.toArray(children).every((child) => child === '');
}

// A live status line; renders nothing without text, so a cleared notice leaves no gap.
export function StatusNotice({ children }: { readonly children?: ReactNode }) {
  if (isEmpty(children)) return null;
  return (
    <Text as="p" role="status" className="notice" size="sm" tone="secondary">
      {children}
    </Text>
  );
}
