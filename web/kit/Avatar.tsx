import { useEffect, useState } from 'react';
import { classes } from './space';

export interface AvatarProps {
  readonly name: string;
  readonly src?: string;
  readonly size?: 'sm' | 'md' | 'lg';
  // Hidden from assistive technology when a neighbouring text already names the person.
  readonly decorative?: boolean;
  readonly className?: string;
}

function initials(name: string): string {
  const words = name.trim().split(/\s+/u).filter(Boolean);
  const letters = words.length > 1 ? [words[0], words[words.length - 1]] : words;
  return letters.map((word) => Array.from(word as string)[0]?.toUpperCase() ?? '').join('');
}

// The person's picture, or their initials when there is none or it fails to load.
export function Avatar({ name, src, size = 'md', decorative = false, className }: AvatarProps) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  const label = decorative ? {} : { role: 'img', 'aria-label': name };
  return (
    <span
      {...label}
      aria-hidden={decorative || undefined}
      className={classes('kit-avatar', `kit-avatar-${size}`, className)}
    >
      {src !== undefined && !failed ? (
        <img src={src} alt="" referrerPolicy="no-referrer" draggable={false} onError={() => setFailed(true)} />
      ) : (
        <span className="kit-avatar-initials" aria-hidden="true">
          {initials(name)}
        </span>
      )}
    </span>
  );
}
