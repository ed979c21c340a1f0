import { createElement, type ReactNode } from 'react';
import { logoData, type LogoNode } from './logoData';
import type { Vendor } from './vendors';

export interface ProviderLogoProps {
  readonly vendor: Vendor;
  // Pixels; 20 when not given.
  readonly size?: number;
  readonly className?: string;
}

function build(nodes: readonly LogoNode[]): ReactNode[] {
  return nodes.map((node, index) =>
    createElement(node.tag, { key: index, ...node.attrs }, ...(node.children === undefined ? [] : build(node.children))),
  );
}

// The vendor's mark, decorative: the text beside it names the model.
export function ProviderLogo({ vendor, size = 20, className }: ProviderLogoProps) {
  const data = logoData[vendor];
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      className={className === undefined || className === '' ? 'provider-logo' : `provider-logo ${className}`}
      data-provider={vendor}
      aria-hidden="true"
      focusable="false"
      {...data.root}
    >
      {build(data.nodes)}
    </svg>
  );
}
