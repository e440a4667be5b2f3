// Version comparison for update offers: the first three dotted parts, as numbers.

const PARTS = 3;

/**
 * True when `candidate` is newer than `current`. A part that is not a number is never greater,
 * so "1.0.0-beta" beats "0.15.0" on its first part but not "1.0.0" on its third.
 */
export function isNewer(candidate: string, current: string): boolean {
  const a = candidate.split(".").map(Number);
  const b = current.split(".").map(Number);
  for (let i = 0; i < PARTS; i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x === y) continue;
    // A NaN on either side differs from everything: it is newer only as a number that is greater.
    return x > y;
  }
  return false;
}
