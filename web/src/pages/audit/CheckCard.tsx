import { Group, Paper, Stack, Table, Text } from '@mantine/core';
import type { AuditCheck } from '../../api/endpoints';
import { GradeBadge } from './GradeBadge';

/** One check: its grade, what it found and where. */
export function CheckCard({ check, order }: { check: AuditCheck; order: number }) {
  const items = check.items ?? [];
  return (
    <Paper withBorder radius="md" p="md" data-check={check.id}>
      <Stack gap="xs">
        <Group justify="space-between" wrap="nowrap" align="flex-start">
          <div style={{ minWidth: 0 }}>
            <Text fw={600}>
              {order}. {check.label}
            </Text>
            <Text size="sm" c="dimmed">
              {check.summary}
            </Text>
          </div>
          <GradeBadge grade={check.severity} />
        </Group>
        {items.length > 0 && (
          <Table striped withTableBorder fz="sm" layout="fixed">
            <Table.Thead>
              <Table.Tr>
                <Table.Th w="45%">Local</Table.Th>
                <Table.Th>Detalhe</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {items.map((it, i) => (
                <Table.Tr key={i}>
                  <Table.Td style={{ wordBreak: 'break-all' }} ff="monospace">
                    {it.location}
                  </Table.Td>
                  <Table.Td style={{ wordBreak: 'break-word' }}>{it.detail}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        )}
      </Stack>
    </Paper>
  );
}
