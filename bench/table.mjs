// The table the benchmarks print: one row per measure, each figure against its floor from
// the same run.

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const log = (...args) => console.error('bench:', ...args);

const rows = [];

// figure and floor are one value or the values of several runs, in the same unit; a ratio
// compares medians. goal is the highest ratio within goal, or with `absolute` the highest
// figure, compared with the worst run when `worst` and with the median otherwise. `fails`
// names what else keeps the row from its goal (an error, a list not scrolled to its end).
export function row(name, figure, floor, unit, goal, { absolute = false, worst = false, note = '', fails = '' } = {}) {
  const runs = (x) => (Array.isArray(x) ? x : [x]);
  const fig = runs(figure);
  const measured = absolute ? (worst ? Math.max(...fig) : median(fig)) : median(fig) / median(runs(floor));
  const ratio = absolute ? measured / goal : measured;
  const within = !Number.isNaN(ratio) && ratio <= (absolute ? 1 : goal) && fails === '';
  const floors = absolute ? null : runs(floor);
  rows.push({ name, figure: fig, floor: floors, unit, ratio, goal, absolute, worst, within, note: fails || note });
}

export function printTable() {
  const one = (x) => (x === null || x === undefined || Number.isNaN(x) ? '-' : x < 10 ? x.toFixed(2) : x.toFixed(0));
  // One run as its value, several as min / median / max.
  const fmt = (xs, unit) =>
    xs === null
      ? '-'
      : xs.length === 1
        ? `${one(xs[0])} ${unit}`
        : `${one(Math.min(...xs))} / ${one(median(xs))} / ${one(Math.max(...xs))} ${unit}`;
  const lines = [['measure', 'figure (min / median / max)', 'floor', 'ratio', 'goal', 'within goal', 'note']];
  for (const r of rows) {
    lines.push([
      r.name,
      fmt(r.figure, r.unit),
      fmt(r.floor, r.unit),
      Number.isNaN(r.ratio) ? '-' : r.absolute ? `${r.ratio.toFixed(2)} of goal` : `${r.ratio.toFixed(2)}x`,
      r.absolute ? `${r.worst ? 'worst' : 'median'} <= ${r.goal} ${r.unit}` : `<= ${r.goal}x`,
      r.within ? 'yes' : 'no',
      r.note,
    ]);
  }
  const widths = lines[0].map((_, i) => Math.max(...lines.map((l) => l[i].length)));
  for (const l of lines) console.log(l.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd());
}
