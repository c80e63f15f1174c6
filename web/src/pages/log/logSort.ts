import type { LogRow } from '../../api/endpoints';

export type SortKey = 'id' | 'date' | 'user' | 'tenant' | 'action' | 'result';
export interface Sort {
  key: SortKey;
  desc: boolean;
}

const valueOf = (r: LogRow, key: SortKey, label: (r: LogRow, key: SortKey) => string) =>
  key === 'id' ? r.id : key === 'date' ? `${r.date} ${r.time}` : label(r, key);

/** The page's rows ordered by a column, as shown (labels, not stored values); ties keep the log order. */
export function sortRows(rows: LogRow[], sort: Sort, label: (r: LogRow, key: SortKey) => string): LogRow[] {
  const dir = sort.desc ? -1 : 1;
  return rows
    .map((r, i) => ({ r, i, v: valueOf(r, sort.key, label) }))
    .sort((a, b) => {
      const c = typeof a.v === 'number' && typeof b.v === 'number' ? a.v - b.v : String(a.v).localeCompare(String(b.v), 'pt-BR');
      return c ? c * dir : a.i - b.i;
    })
    .map((x) => x.r);
}
