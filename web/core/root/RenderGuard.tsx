// Catches a render error anywhere below it: a short message and a way to load the page
// again, instead of a blank window.
import { Component, type ReactNode } from 'react';
import { RotateCw } from 'lucide-react';
import { Button } from '../../kit/Button';
import { VStack } from '../../kit/Stack';
import { Heading, Text } from '../../kit/Text';
import { initialLocale, makeTranslator } from '../i18n';

export interface RenderGuardProps {
  readonly children: ReactNode;
  readonly reload?: () => void;
}

const reloadWindow = () => window.location.reload();

// The page's last resort: what went wrong in short and a way to load the page again.
export function PageFailed({ reload = reloadWindow }: { readonly reload?: () => void }) {
  const t = makeTranslator(initialLocale());
  return (
    <VStack className="render-failed" role="alert" align="center" justify="center" gap={3} padding={6}>
      <Heading level={1}>{t('pageFailed')}</Heading>
      <Text tone="secondary">{t('pageFailedHint')}</Text>
      <Button variant="primary" icon={<RotateCw />} onClick={reload}>
        {t('reloadPage')}
      </Button>
    </VStack>
  );
}

interface RenderGuardState {
  readonly failed: boolean;
}

export class RenderGuard extends Component<RenderGuardProps, RenderGuardState> {
  override state: RenderGuardState = { failed: false };

  static getDerivedStateFromError(): RenderGuardState {
    return { failed: true };
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return <PageFailed reload={this.props.reload ?? reloadWindow} />;
  }
}
