import { Group, Paper, SimpleGrid, Stack, Text } from '@mantine/core';
import type { AuditReport } from '../../api/endpoints';
import { CheckCard } from './CheckCard';
import { GradeBadge } from './GradeBadge';
import { counts } from './auditModel';

/** A report: its grade and the twelve checks in their fixed order. */
export function ReportView({ report }: { report: AuditReport }) {
  const n = counts(report);
  return (
    <Stack gap="md">
      <Paper withBorder radius="md" p="md">
        <Group justify="space-between">
          <div>
            <Text size="sm" c="dimmed">
              Nota geral de {report.topology}
            </Text>
            <GradeBadge grade={report.grade} size="xl" mt={4} aria-label="Nota geral" />
          </div>
          <Group gap="lg">
            <Text size="sm">{n.green} sem problemas</Text>
            <Text size="sm">{n.yellow} com atenção</Text>
            <Text size="sm">{n.red} com problemas</Text>
            <Text size="sm" c="dimmed">
              Gerado em {report.generated_at}
            </Text>
          </Group>
        </Group>
      </Paper>
      <SimpleGrid cols={{ base: 1, lg: 2 }} spacing="md">
        {report.checks.map((c, i) => (
          <CheckCard key={c.id} check={c} order={i + 1} />
        ))}
      </SimpleGrid>
    </Stack>
  );
}
