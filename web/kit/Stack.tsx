import type { CSSProperties, ElementType, HTMLAttributes, ReactNode } from 'react';
import { classes, stepVars, type Step } from './space';

export interface StackProps extends HTMLAttributes<HTMLElement> {
  readonly as?: ElementType;
  readonly direction?: 'row' | 'column';
  readonly gap?: Step;
  readonly padding?: Step;
  readonly paddingInline?: Step;
  readonly paddingBlock?: Step;
  readonly align?: 'start' | 'center' | 'end' | 'stretch' | 'baseline';
  readonly justify?: 'start' | 'center' | 'end' | 'between';
  readonly wrap?: boolean;
  readonly grow?: boolean;
  readonly children?: ReactNode;
}

export function Stack({
  as: Element = 'div',
  direction = 'column',
  gap,
  padding,
  paddingInline,
  paddingBlock,
  align,
  justify,
  wrap,
  grow,
  className,
  style,
  children,
  ...rest
}: StackProps) {
  const vars = stepVars({
    '--kit-gap': gap,
    '--kit-pad-inline': paddingInline ?? padding,
    '--kit-pad-block': paddingBlock ?? padding,
  });
  return (
    <Element
      {...rest}
      className={classes('kit-stack', `kit-stack-${direction}`, wrap && 'kit-stack-wrap', grow && 'kit-stack-grow', className)}
      data-align={align}
      data-justify={justify}
      style={{ ...vars, ...(style as CSSProperties | undefined) }}
    >
      {children}
    </Element>
  );
}

export function HStack(props: Omit<StackProps, 'direction'>) {
  return <Stack {...props} direction="row" />;
}

export function VStack(props: Omit<StackProps, 'direction'>) {
  return <Stack {...props} direction="column" />;
}
