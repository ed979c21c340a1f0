// Our own small marks for the AI vendors, drawn on a 24 by 24 grid. Attribute names are
// the ones React takes.
import type { Vendor } from './vendors';

export type LogoTag = 'path' | 'defs' | 'linearGradient' | 'stop';

export interface LogoNode {
  readonly tag: LogoTag;
  readonly attrs: Readonly<Record<string, string | number>>;
  readonly children?: readonly LogoNode[];
}

export interface LogoData {
  readonly root?: Readonly<Record<string, string | number>>;
  readonly nodes: readonly LogoNode[];
}

const path = (d: string, attrs: Readonly<Record<string, string | number>> = {}): LogoNode => ({
  tag: 'path',
  attrs: { d, ...attrs },
});

function gradient(id: string, from: string, to: string, x1: number, y1: number, x2: number, y2: number): LogoNode {
  return {
    tag: 'linearGradient',
    attrs: { id, x1, y1, x2, y2, gradientUnits: 'userSpaceOnUse' },
    children: [
      { tag: 'stop', attrs: { offset: 0, stopColor: from } },
      { tag: 'stop', attrs: { offset: 1, stopColor: to } },
    ],
  };
}

// A regular polygon's outline as path commands, starting at the given angle.
function polygon(cx: number, cy: number, radius: number, sides: number, start = -90): string {
  const points: string[] = [];
  for (let index = 0; index < sides; index += 1) {
    const angle = ((start + (360 / sides) * index) * Math.PI) / 180;
    points.push(`${(cx + radius * Math.cos(angle)).toFixed(2)} ${(cy + radius * Math.sin(angle)).toFixed(2)}`);
  }
  return `M${points.join('L')}Z`;
}

// A star with alternating outer and inner points.
function star(cx: number, cy: number, outer: number, inner: number, points: number, start = -90): string {
  const corners: string[] = [];
  for (let index = 0; index < points * 2; index += 1) {
    const radius = index % 2 === 0 ? outer : inner;
    const angle = ((start + (180 / points) * index) * Math.PI) / 180;
    corners.push(`${(cx + radius * Math.cos(angle)).toFixed(2)} ${(cy + radius * Math.sin(angle)).toFixed(2)}`);
  }
  return `M${corners.join('L')}Z`;
}

const circle = (cx: number, cy: number, r: number): string =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0Z`;

const evenOdd = { fillRule: 'evenodd', clipRule: 'evenodd' } as const;

export const logoData: Readonly<Record<Vendor, LogoData>> = {
  // A hexagonal ring around a smaller turned hexagon, in the text colour.
  openai: {
    root: { fill: 'currentColor' },
    nodes: [path(`${polygon(12, 12, 10, 6)}${polygon(12, 12, 6.6, 6, 0)}${polygon(12, 12, 3, 6)}`, evenOdd)],
  },
  // An eight-rayed burst.
  claude: {
    nodes: [path(star(12, 12, 10.5, 3.2, 8, -90), { fill: '#D97757' })],
  },
  // A crescent over a small dot.
  deepseek: {
    nodes: [
      path(`${circle(12, 12, 9.5)}${circle(15, 10, 6.5)}`, { ...evenOdd, fill: '#4D6BFE' }),
      path(circle(15.5, 9.5, 1.6), { fill: '#4D6BFE' }),
    ],
  },
  // A chevron in the text colour with a brand-coloured spark.
  kimi: {
    nodes: [
      path('M4 3.5h3.6v6.3L13.4 3.5h4.4l-6.7 7.3 7 9.7h-4.4l-5-7.1-1.1 1.2v5.9H4z', { fill: 'currentColor' }),
      path(circle(18.6, 5.6, 2.1), { fill: '#1783FF' }),
    ],
  },
  // A four-pointed spark and two smaller companions, each in its own blend.
  gemini: {
    nodes: [
      {
        tag: 'defs',
        attrs: {},
        children: [
          gradient('tolvi-gemini-0', '#4285F4', '#9B72CB', 3, 3, 17, 17),
          gradient('tolvi-gemini-1', '#9B72CB', '#D96570', 16, 2, 22, 8),
          gradient('tolvi-gemini-2', '#1BA1E3', '#4285F4', 16, 16, 22, 22),
        ],
      },
      path('M10 2c.5 4.2 3.6 7.4 8 8-4.4.6-7.5 3.8-8 8-.5-4.2-3.6-7.4-8-8 4.4-.6 7.5-3.8 8-8Z', {
        fill: 'url(#tolvi-gemini-0)',
      }),
      path('M19 2.5c.2 1.5 1.3 2.6 2.8 2.8-1.5.2-2.6 1.3-2.8 2.8-.2-1.5-1.3-2.6-2.8-2.8 1.5-.2 2.6-1.3 2.8-2.8Z', {
        fill: 'url(#tolvi-gemini-1)',
      }),
      path(circle(19, 19, 2.2), { fill: 'url(#tolvi-gemini-2)' }),
    ],
  },
  // A hexagonal ring broken by a notch.
  qwen: {
    nodes: [
      path(`${polygon(12, 12, 10.2, 6, -60)}${polygon(12, 12, 5.6, 6, -60)}`, { ...evenOdd, fill: '#615CED' }),
      path('M12 12l8.83-5.1v3.4L12 15.4z', { fill: '#8B87F5' }),
    ],
  },
  // Three stepped bars.
  zhipu: {
    nodes: [
      path('M3 4.5h14a2 2 0 0 1 0 4H3z', { fill: '#3859FF' }),
      path('M5 10h14a2 2 0 0 1 0 4H5z', { fill: '#5A78FF' }),
      path('M3 15.5h18v4H5a2 2 0 0 1-2-2z', { fill: '#3859FF' }),
    ],
  },
  // A square cut by a diagonal slit, in the text colour.
  grok: {
    root: { fill: 'currentColor' },
    nodes: [path('M3.5 5.5a2 2 0 0 1 2-2h13a2 2 0 0 1 2 2v13a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2zM6.6 16l9.4-9.4 1.4 1.4L8 17.4z', evenOdd)],
  },
  // Two overlapping rounded leaves.
  doubao: {
    nodes: [
      path('M3 13c0-5 4-9 9-9h1v9c0 3.9-3.1 7-7 7H3z', { fill: '#1E6FFF' }),
      path('M21 11c0 5-4 9-9 9h-1v-9c0-3.9 3.1-7 7-7h3z', { fill: '#00C2A8', fillOpacity: 0.9 }),
    ],
  },
  // A waveform of bars in one blend.
  minimax: {
    nodes: [
      {
        tag: 'defs',
        attrs: {},
        children: [gradient('tolvi-minimax-0', '#E2167E', '#FE603C', 2, 12, 22, 12)],
      },
      path(
        'M2 10.5a1 1 0 0 1 2 0v3a1 1 0 0 1-2 0zM6 6.5a1 1 0 0 1 2 0v11a1 1 0 0 1-2 0zM10 3a1 1 0 0 1 2 0v18a1 1 0 0 1-2 0zM14 8a1 1 0 0 1 2 0v8a1 1 0 0 1-2 0zM18 5a1 1 0 0 1 2 0v14a1 1 0 0 1-2 0zM21 11a1 1 0 0 1 1 1 1 1 0 0 1-1 1z',
        { fill: 'url(#tolvi-minimax-0)' },
      ),
    ],
  },
  // Stacked blocks warming from yellow to red.
  mistral: {
    nodes: [
      path('M3 3h4v4H3zM17 3h4v4h-4z', { fill: '#FFD400' }),
      path('M3 7h8v3.5H3zM13 7h8v3.5h-8z', { fill: '#FFAF00' }),
      path('M3 10.5h18V14H3z', { fill: '#FF8205' }),
      path('M3 14h4v3.5H3zM10 14h4v3.5h-4zM17 14h4v3.5h-4z', { fill: '#FA500F' }),
      path('M1 17.5h8V21H1zM15 17.5h8V21h-8z', { fill: '#E10500' }),
    ],
  },
};
