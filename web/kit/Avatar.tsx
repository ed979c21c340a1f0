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

// One or two letters: the first letters of the first and last words that start with a
// letter ("Person 191" gives "P"); a name with no such word gives its first letter, and a
// name without letters its first character.
export function initials(name: string): string {
  const words = name.trim().split(/\s+/u).filter((word) => /^\p{L}/u.test(word));
  const chosen = words.length > 1 ? [words[0] as string, words[words.length - 1] as string] : words;
  if (chosen.length > 0) return chosen.map((word) => (Array.from(word)[0] as string).toUpperCase()).join('');
  const letter = /\p{L}/u.exec(name);
  return (letter?.[0] ?? Array.from(name.trim())[0] ?? '').toUpperCase();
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
