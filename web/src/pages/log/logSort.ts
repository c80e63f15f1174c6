export type SortKey = 'id' | 'date' | 'user' | 'tenant' | 'action' | 'result';
export interface Sort {
  key: SortKey;
  desc: boolean;
}

export const NEWEST_FIRST: Sort = { key: 'id', desc: true };

/**
 * The server orders the whole log, so a sort holds across pages. The values
 * are the stored ones (English actions and results, topology ids), so a
 * column reads in the order the log keeps them, not in the translated labels.
 */
export function sortQuery(sort: Sort): { sort?: SortKey; order?: 'asc' | 'desc' } {
  if (sort.key === NEWEST_FIRST.key && sort.desc === NEWEST_FIRST.desc) return {};
  return { sort: sort.key, order: sort.desc ? 'desc' : 'asc' };
}
