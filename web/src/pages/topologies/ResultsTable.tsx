import { Badge, Table, Text } from '@mantine/core';
import { type AllResult } from '../../api/endpoints';

export function ResultsTable({ results }: { results: AllResult[] }) {
  if (!results.length) return <Text size="sm" c="dimmed">Nenhum serviço foi acionado.</Text>;
  const restart = results.some((r) => r.stop_message !== undefined || r.start_message !== undefined);
  return (
    <Table.ScrollContainer minWidth={420}>
      <Table striped withTableBorder fz="sm">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Serviço</Table.Th>
            <Table.Th>Resultado</Table.Th>
            <Table.Th>{restart ? 'Parada / início' : 'Mensagem'}</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {results.map((r, i) => (
            <Table.Tr key={r.service + i}>
              <Table.Td ff="monospace">{r.service}</Table.Td>
              <Table.Td>
                <Badge color={r.success ? 'teal' : 'red'} variant="light" tt="none">
                  {r.success ? 'Sucesso' : 'Falhou'}
                </Badge>
              </Table.Td>
              <Table.Td style={{ whiteSpace: 'pre-wrap' }}>
                {restart ? [r.stop_message, r.start_message].filter(Boolean).join(' / ') : r.message}
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Table.ScrollContainer>
  );
}
