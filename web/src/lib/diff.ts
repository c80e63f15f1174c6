import { diffLines } from 'diff';

export type DiffKind = 'same' | 'add' | 'del';

export interface DiffRow {
  kind: DiffKind;
  /** 1-based line number in the old text (null for added lines). */
  oldNo: number | null;
  /** 1-based line number in the new text (null for removed lines). */
  newNo: number | null;
  text: string;
}

/** A run of unchanged lines left out of the view. */
export interface DiffGap {
  kind: 'gap';
  count: number;
}

export interface LineDiff {
  rows: DiffRow[];
  added: number;
  removed: number;
}

/** The server stores INI text with LF line ends; compare what it will store. */
export const normalizeEol = (s: string) => s.replace(/\r\n?/g, '\n');

function splitLines(value: string): string[] {
  const lines = value.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export function lineDiff(before: string, after: string): LineDiff {
  const rows: DiffRow[] = [];
  let oldNo = 1;
  let newNo = 1;
  let added = 0;
  let removed = 0;
  for (const part of diffLines(normalizeEol(before), normalizeEol(after), { ignoreNewlineAtEof: true })) {
    for (const text of splitLines(part.value)) {
      if (part.added) {
        rows.push({ kind: 'add', oldNo: null, newNo: newNo++, text });
        added++;
      } else if (part.removed) {
        rows.push({ kind: 'del', oldNo: oldNo++, newNo: null, text });
        removed++;
      } else {
        rows.push({ kind: 'same', oldNo: oldNo++, newNo: newNo++, text });
      }
    }
  }
  return { rows, added, removed };
}

/** Keeps `context` unchanged lines around each change and folds the rest into gaps. */
export function foldContext(rows: DiffRow[], context = 3): (DiffRow | DiffGap)[] {
  const keep = new Array<boolean>(rows.length).fill(false);
  rows.forEach((r, i) => {
    if (r.kind === 'same') return;
    for (let j = Math.max(0, i - context); j <= Math.min(rows.length - 1, i + context); j++) keep[j] = true;
  });
  const out: (DiffRow | DiffGap)[] = [];
  let gap = 0;
  rows.forEach((r, i) => {
    if (keep[i]) {
      if (gap) out.push({ kind: 'gap', count: gap });
      gap = 0;
      out.push(r);
    } else {
      gap++;
    }
  });
  if (gap) out.push({ kind: 'gap', count: gap });
  return out;
}
