// Our own small component kit. Its labels stay English; its CSS (kit.css) sits in the
// "kit" cascade layer so the app stylesheet wins.
export { AppShell, TopNav, type AppShellProps, type TopNavProps } from './AppShell';
export { Avatar, type AvatarProps } from './Avatar';
export { Badge, type BadgeProps } from './Badge';
export { Button, IconButton, type ButtonProps, type ButtonSize, type ButtonVariant, type IconButtonProps } from './Button';
export { Icon, type IconProps } from './Icon';
export { classes, type Step } from './space';
export { HStack, Stack, VStack, type StackProps } from './Stack';
export { Heading, Text, type HeadingProps, type TextProps } from './Text';
export { defineTheme, neutralTheme, resolveTokens, type ColorMode, type ColorScheme, type Theme, type Tokens } from './theme';
export { ThemeProvider, useColorScheme, type ThemeProviderProps } from './ThemeProvider';
export { Tooltip, type TooltipProps } from './Tooltip';
export { TextArea, type TextAreaProps } from './TextArea';
export { Dialog, type DialogProps } from './Dialog';
export { type DialogDismissReason } from './Dialog';
export { RadioList, RadioListItem, type RadioListItemProps, type RadioListProps } from './RadioList';
export { Selector, type SelectorDivider, type SelectorEntry, type SelectorOption, type SelectorProps } from './Selector';
export { SearchField, type SearchFieldProps } from './SearchField';
export { TextField, type TextFieldProps } from './TextField';
export { samePlace, VirtualList, type RowPlace, type VirtualListProps } from './VirtualList';
