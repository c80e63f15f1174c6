import { Badge, Table, Text } from '@mantine/core';
import { FINAL_LABEL, stepText, type FinalState, type ServiceOutcome } from '../../lib/outcomes';

const FINAL_COLOR: Record<FinalState, string> = { running: 'teal', stopped: 'gray', sent: 'blue', failed: 'red' };

/** One row per service: how it ended, the steps that got it there, the server's words as detail. */
export function OutcomesTable({ outcomes }: { outcomes: ServiceOutcome[] }) {
  if (!outcomes.length) return <Text size="sm" c="dimmed">Nenhum serviço foi acionado.</Text>;
  return (
    <Table.ScrollContainer minWidth={420}>
      <Table striped withTableBorder fz="sm" data-testid="outcomes">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Serviço</Table.Th>
            <Table.Th>Resultado</Table.Th>
            <Table.Th>O que foi feito</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {outcomes.map((o) => (
            <Table.Tr key={o.service} data-service={o.service} data-final={o.final}>
              <Table.Td ff="monospace">{o.service}</Table.Td>
              <Table.Td>
                <Badge color={FINAL_COLOR[o.final]} variant="light" tt="none">
                  {FINAL_LABEL[o.final]}
                </Badge>
              </Table.Td>
              <Table.Td>
                <Text size="sm">
                  {o.steps
                    .map(stepText)
                    .map((s, i) => (i ? s : s[0].toUpperCase() + s.slice(1)))
                    .join(', depois ')}
                </Text>
                {o.steps.some((s) => s.detail) && (
                  <Text size="xs" c="dimmed" style={{ whiteSpace: 'pre-wrap' }}>
                    Servidor: {o.steps.map((s) => s.detail).filter(Boolean).join(' · ')}
                  </Text>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Table.ScrollContainer>
  );
}
