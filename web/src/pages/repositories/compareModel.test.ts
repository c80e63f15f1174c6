import { describe, expect, it } from 'vitest';
import type { RepositoryComparison } from '../../api/endpoints';
import { diffRows, filterRows, localStamp } from './compareModel';

const comparison = (details: RepositoryComparison['details']): RepositoryComparison => ({
  summary: {
    file1: { path: '/a', total_objects: 2, generated: '', environment: 'A' },
    file2: { path: '/b', total_objects: 2, generated: '', environment: 'B' },
    summary: { added: 0, removed: 0, modified: 0, unchanged: 0 },
  },
  details,
});

describe('diffRows', () => {
  it('groups the kinds in order, names sorted, and says only what changed', () => {
    const rows = diffRows(
      comparison({
        added: [
          { name: 'Z.PRW', datetime: 'd2', status: 'OK', rpo_type: 'USER' },
          { name: 'B.PRW', datetime: 'd1', status: 'OK', rpo_type: 'DEFAULT' },
        ],
        removed: null,
        modified: [{ name: 'M.PRW', changes: { rpo_type: { old: 'USER', new: 'DEFAULT' }, datetime: { old: 'x', new: 'y' } } }],
      }),
    );
    expect(rows).toEqual([
      { kind: 'added', name: 'B.PRW', detail: 'd1 · OK · DEFAULT' },
      { kind: 'added', name: 'Z.PRW', detail: 'd2 · OK · USER' },
      { kind: 'modified', name: 'M.PRW', detail: 'data: x → y; tipo: USER → DEFAULT' },
    ]);
  });

  it('reads null lists as empty', () => {
    expect(diffRows(comparison({ added: null, removed: null, modified: null }))).toEqual([]);
  });
});

describe('filterRows', () => {
  const rows = diffRows(
    comparison({
      added: [{ name: 'FINA050.PRW', datetime: 'd', status: 'OK', rpo_type: 'USER' }],
      removed: [{ name: 'MATA010.PRW', datetime: 'd', status: 'OK', rpo_type: 'USER' }],
      modified: [{ name: 'FINA070.PRW', changes: { status: { old: 'OK', new: 'ERR' } } }],
    }),
  );
  it('keeps the chosen kinds whose name holds the text', () => {
    expect(filterRows(rows, ['added', 'modified'], ' fina ').map((r) => r.name)).toEqual(['FINA050.PRW', 'FINA070.PRW']);
    expect(filterRows(rows, ['removed'], 'fina')).toEqual([]);
    expect(filterRows(rows, ['added', 'removed', 'modified'], '')).toHaveLength(3);
  });
});

describe('localStamp', () => {
  it('leaves a text that is not a time as it is', () => {
    expect(localStamp('ontem')).toBe('ontem');
    expect(localStamp('2025-02-03T14:30:00Z')).toMatch(/03\/02\/2025/);
  });
});
