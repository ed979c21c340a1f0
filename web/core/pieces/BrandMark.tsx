import type { SVGProps } from 'react';

// The application's glyph: a back tile, a front frame and its core, in the current
// text colour. Decorative: whatever holds it carries the name.
export function BrandMark(props: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 24 24" width={24} height={24} fill="currentColor" {...props} aria-hidden="true" focusable="false">
      <path
        opacity={0.54}
        d="M5.5 2h6A3.5 3.5 0 0 1 15 5.5V7H10.5A3.5 3.5 0 0 0 7 10.5V15H5.5A3.5 3.5 0 0 1 2 11.5v-6A3.5 3.5 0 0 1 5.5 2Z"
      />
      <path
        fillRule="evenodd"
        d="M12.5 9h6a3.5 3.5 0 0 1 3.5 3.5v6a3.5 3.5 0 0 1-3.5 3.5h-6A3.5 3.5 0 0 1 9 18.5v-6A3.5 3.5 0 0 1 12.5 9Zm0 2.25c-.69 0-1.25.56-1.25 1.25v6c0 .69.56 1.25 1.25 1.25h6c.69 0 1.25-.56 1.25-1.25v-6c0-.69-.56-1.25-1.25-1.25h-6Z"
      />
      <path d="M14.5 13.5h2a1 1 0 0 1 1 1v2a1 1 0 0 1-1 1h-2a1 1 0 0 1-1-1v-2a1 1 0 0 1 1-1Z" />
    </svg>
  );
}
