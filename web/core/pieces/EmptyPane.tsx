import type { ReactNode } from 'react';
import { Heading, Text, VStack } from '../../kit';
import '../../styles/pieces.css';

export interface EmptyPaneProps {
  readonly title: string;
  readonly description?: string | undefined;
  readonly children?: ReactNode;
}

export function EmptyPane({ title, description, children }: EmptyPaneProps) {
  return (
    <VStack as="section" className="empty-pane" align="center" justify="center" padding={5} gap={2}>
      <Heading level={2} visualLevel={3}>
        {title}
      </Heading>
      {description !== undefined && description !== '' && (
        <Text as="p" tone="secondary">
          {description}
        </Text>
      )}
      {children}
    </VStack>
  );
}
