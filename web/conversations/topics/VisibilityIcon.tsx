import { EyeOff, Globe, Lock } from 'lucide-react';

export function VisibilityIcon({ visibility }: { readonly visibility: string | undefined }) {
  switch (visibility) {
    case 'public':
      return <Globe aria-hidden="true" focusable="false" className="topic-visibility-icon" />;
    case 'private':
      return <Lock aria-hidden="true" focusable="false" className="topic-visibility-icon" />;
    case 'unlisted':
      return <EyeOff aria-hidden="true" focusable="false" className="topic-visibility-icon" />;
    default:
      return null;
  }
}
