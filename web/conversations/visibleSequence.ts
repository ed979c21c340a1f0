// The sequence of the last row of `list` that is at least partly visible in its scrolling
// box (`scroller`, the list itself unless given); with a given sequence only that row
// counts. 0 when none.
export function visibleSequence(
  list: HTMLElement | null | undefined,
  sequence?: number,
  scroller: HTMLElement | null | undefined = list,
): number {
  if (list === null || list === undefined || scroller === null || scroller === undefined) return 0;
  if (scroller.clientHeight === 0) return 0;
  const box = scroller.getBoundingClientRect();
  const top = box.top + (Number.parseFloat(getComputedStyle(scroller).borderTopWidth) || 0);
  const bottom = Math.min(box.bottom, top + scroller.clientHeight);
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
