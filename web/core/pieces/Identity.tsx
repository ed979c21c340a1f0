import { Cpu } from 'lucide-react';
import { Avatar, Tooltip } from '../../kit';
import type { Translate } from '../i18n';
import type { Presence } from '../records';
import '../../styles/pieces.css';

export interface IdentityProps {
  readonly name: string;
  readonly src?: string | undefined;
  // Given for agents: their presence, shown by a mark on the avatar's corner.
  readonly presence?: Presence | undefined;
  readonly t: Translate;
}

export function Identity({ name, src, presence, t }: IdentityProps) {
  if (presence === undefined) {
    return (
      <span className="identity">
        <Avatar name={name} {...(src === undefined ? {} : { src })} size="md" />
      </span>
    );
  }
  const state = t(presence);
  return (
    <span className="identity" data-presence={presence} role="img" aria-label={`${name} · ${state}`}>
      <Avatar name={name} {...(src === undefined ? {} : { src })} size="md" decorative />
      <Tooltip content={state} className="agent-mark-anchor">
        <span className="agent-mark">
          <Cpu aria-hidden="true" focusable="false" />
        </span>
      </Tooltip>
    </span>
  );
}
