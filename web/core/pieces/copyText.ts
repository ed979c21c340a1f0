// Writes to the system clipboard; false on any failure (no clipboard, permission refused,
// the page not focused), so callers can tell the user to copy by hand.
export async function copyText(text: string): Promise<boolean> {
  try {
    const clipboard = globalThis.navigator?.clipboard;
    if (clipboard === undefined || typeof clipboard.writeText !== 'function') return false;
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
