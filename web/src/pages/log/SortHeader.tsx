import { Table, UnstyledButton } from '@mantine/core';
import type { Sort, SortKey } from './logSort';

/** A column heading that orders the rows; a second click reverses. */
export function SortHeader({ label, column, sort, onSort }: { label: string; column: SortKey; sort: Sort; onSort: (s: Sort) => void }) {
  const active = sort.key === column;
  return (
    <Table.Th aria-sort={active ? (sort.desc ? 'descending' : 'ascending') : 'none'}>
      <UnstyledButton
        fz="sm"
        fw={700}
        onClick={() => onSort({ key: column, desc: active ? !sort.desc : column === 'id' || column === 'date' })}
        aria-label={`Ordenar por ${label.toLowerCase()}`}
        style={{ whiteSpace: 'nowrap', minHeight: 28 }}
      >
        {label} {active ? (sort.desc ? '▼' : '▲') : <span style={{ opacity: 0.35 }}>↕</span>}
      </UnstyledButton>
    </Table.Th>
  );
}
