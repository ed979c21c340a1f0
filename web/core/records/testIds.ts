// Identifiers for reader tests: prefix, "_" and 32 hex digits made from a number.
export function id(prefix: string, n: number): string {
  return `${prefix}_${n.toString(16).padStart(32, '0')}`;
}
