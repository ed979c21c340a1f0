import type { ElementType, HTMLAttributes, ReactNode, Ref } from 'react';
import { classes } from './space';

export type TextSize = 'xs' | 'sm' | 'md' | 'lg';
export type TextTone = 'primary' | 'secondary' | 'disabled' | 'error' | 'success' | 'warning' | 'inherit';

export interface TextProps extends HTMLAttributes<HTMLElement> {
  readonly as?: ElementType;
  readonly size?: TextSize;
  readonly tone?: TextTone;
  readonly weight?: 'regular' | 'medium' | 'semibold';
  readonly mono?: boolean;
  readonly children?: ReactNode;
}

export function Text({ as: Element = 'span', size = 'md', tone = 'primary', weight, mono, className, children, ...rest }: TextProps) {
  return (
    <Element
      {...rest}
      className={classes('kit-text', `kit-text-${size}`, `kit-tone-${tone}`, weight && `kit-weight-${weight}`, mono && 'kit-mono', className)}
    >
      {children}
    </Element>
  );
}

export type HeadingLevel = 1 | 2 | 3 | 4 | 5 | 6;

export interface HeadingProps extends HTMLAttributes<HTMLHeadingElement> {
  // The document outline level.
  readonly level?: HeadingLevel;
  // The look, independent of the outline level.
  readonly visualLevel?: 1 | 2 | 3 | 4;
  // For moving the focus to the heading when a screen changes.
  readonly ref?: Ref<HTMLHeadingElement>;
  readonly children?: ReactNode;
}

export function Heading({ level = 2, visualLevel, className, children, ...rest }: HeadingProps) {
  const Element = `h${level}` as const;
  const look = visualLevel ?? (Math.min(level, 4) as 1 | 2 | 3 | 4);
  return (
    <Element {...rest} className={classes('kit-heading', `kit-heading-${look}`, className)}>
      {children}
    </Element>
  );
}
