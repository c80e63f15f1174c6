import { Alert, Stack, Table, Text } from '@mantine/core';
import { type DupAnswer } from '../../api/endpoints';

export function DuplicatesReport({ r }: { r: DupAnswer }) {
  const sections = r.duplicates_removed?.sections ?? [];
  const keys = r.duplicates_removed?.keys ?? [];
  return (
    <Alert color={r.changes_made ? 'teal' : 'blue'} variant="light" title={r.message}>
      <Stack gap={6}>
        {r.changes_made && (
          <Text size="sm">
            {r.total_duplicates_removed ?? sections.length + keys.length} linha(s) removida(s).
            {r.backup_path ? ` Cópia de segurança: ${r.backup_path}` : ''}
          </Text>
        )}
        {sections.length + keys.length > 0 && (
          <Table fz="sm" verticalSpacing={2} withTableBorder>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Linha</Table.Th>
                <Table.Th>Seção</Table.Th>
                <Table.Th>Chave</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {sections.map((s) => (
                <Table.Tr key={'s' + s.line}>
                  <Table.Td>{s.line}</Table.Td>
                  <Table.Td>[{s.section}]</Table.Td>
                  <Table.Td c="dimmed">seção repetida</Table.Td>
                </Table.Tr>
              ))}
              {keys.map((k) => (
                <Table.Tr key={'k' + k.line}>
                  <Table.Td>{k.line}</Table.Td>
                  <Table.Td>[{k.section}]</Table.Td>
                  <Table.Td ff="monospace">{k.key}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        )}
      </Stack>
    </Alert>
  );
}
