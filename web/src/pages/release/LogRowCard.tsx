import { Badge, Group, Paper, Skeleton, Stack, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getLogs } from '../../api/endpoints';

/** The newest action-log row of one action, to show what an operation recorded. */
async function latestLogRow(action: string, signal?: AbortSignal) {
  const page = await getLogs(1, 1, { action }, {}, signal);
  return page?.logs?.[0] ?? null;
}

/** The newest action-log row of one action: what the operation just recorded. */
export default function LogRowCard({ action, stamp }: { action: string; stamp: number }) {
  const q = useQuery({
    queryKey: ['latest-log-row', action, stamp],
    queryFn: ({ signal }) => latestLogRow(action, signal),
  });
  if (q.isPending) return <Skeleton height={64} />;
  const row = q.data;
  if (!row) return null;
  const color = row.result === 'Success' ? 'teal' : row.result === 'Failed' ? 'red' : 'blue';
  return (
    <Paper withBorder p="sm" radius="md" aria-label="Registro no log de ações">
      <Stack gap={4}>
        <Group gap="xs">
          <Text size="sm" fw={600}>
            Log de ações #{row.id}
          </Text>
          <Badge color={color} variant="light">
            {row.result ?? '—'}
          </Badge>
          <Text size="xs" c="dimmed">
            {row.date} {row.time} · {row.user} · {row.action}
          </Text>
        </Group>
        <Text size="sm">
          {row.origin?.trim() ? `${row.origin} → ` : ''}
          {row.destination}
        </Text>
        {row.log_result && (
          <Text size="xs" c="dimmed" style={{ whiteSpace: 'pre-wrap' }}>
            {row.log_result}
          </Text>
        )}
      </Stack>
    </Paper>
  );
}
