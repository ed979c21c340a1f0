// The sequence of the last row of `list` (which is also its scrolling box) that is at
// least partly visible; with a given sequence only that row counts. 0 when none.
export function visibleSequence(list: HTMLElement | null | undefined, sequence?: number): number {
  if (list === null || list === undefined || list.clientHeight === 0) return 0;
  const box = list.getBoundingClientRect();
  const top = box.top + (Number.parseFloat(getComputedStyle(list).borderTopWidth) || 0);
  const bottom = Math.min(box.bottom, top + list.clientHeight);
  const rows = list.children;
  for (let index = rows.length - 1; index >= 0; index -= 1) {
    const row = rows[index] as HTMLElement;
    const value = Number(row.getAttribute('data-sequence'));
    if (!Number.isFinite(value) || value === 0) continue;
    if (sequence !== undefined && value !== sequence) continue;
    const rect = row.getBoundingClientRect();
    if (Math.min(bottom, rect.bottom) > Math.max(top, rect.top)) return value;
  }
  return 0;
}
