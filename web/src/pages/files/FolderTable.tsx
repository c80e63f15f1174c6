import { Checkbox, Table } from '@mantine/core';
import type { SharedEntry } from '../../api/endpoints';
import { formatBytes } from '../../components/ui';
import { EntryActions } from './EntryActions';
import { EntryName } from './EntryName';
import { formatModTime, type EntryHandlers, type Selection } from './filesModel';

/** The listing on a wide screen. Folders cannot go into the zip, so only files have a box. */
export function FolderTable({ entries, handlers, selection }: { entries: SharedEntry[]; handlers: EntryHandlers; selection: Selection }) {
  const { selected, setSelected } = selection;
  const files = entries.filter((e) => !e.isDir).map((e) => e.name);
  const all = files.length > 0 && files.every((n) => selected.includes(n));
  return (
    <Table.ScrollContainer minWidth={640}>
      <Table highlightOnHover verticalSpacing={6} data-testid="shared-table">
        <Table.Thead>
          <Table.Tr>
            <Table.Th w={40}>
              <Checkbox
                aria-label="Selecionar todos os arquivos"
                checked={all}
                indeterminate={!all && selected.length > 0}
                disabled={!files.length}
                onChange={() => setSelected(all ? [] : files)}
              />
            </Table.Th>
            <Table.Th>Nome</Table.Th>
            <Table.Th ta="right" w={120}>
              Tamanho
            </Table.Th>
            <Table.Th w={170}>Modificado em</Table.Th>
            <Table.Th w={120}>
              <span className="bv-visually-hidden">Ações</span>
            </Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {entries.map((e) => (
            <Table.Tr key={e.name} data-entry={e.name}>
              <Table.Td>
                {!e.isDir && (
                  <Checkbox
                    aria-label={`Selecionar ${e.name}`}
                    checked={selected.includes(e.name)}
                    onChange={(ev) =>
                      setSelected(ev.currentTarget.checked ? [...selected, e.name] : selected.filter((n) => n !== e.name))
                    }
                  />
                )}
              </Table.Td>
              <Table.Td>
                <EntryName entry={e} onOpen={() => handlers.open(e)} />
              </Table.Td>
              <Table.Td ta="right" style={{ whiteSpace: 'nowrap' }}>
                {e.isDir ? '—' : formatBytes(e.size)}
              </Table.Td>
              <Table.Td style={{ whiteSpace: 'nowrap' }}>{formatModTime(e.modTime)}</Table.Td>
              <Table.Td>
                <EntryActions entry={e} handlers={handlers} />
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Table.ScrollContainer>
  );
}
