import { Badge, Group, Paper, Skeleton, Stack, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getLogs } from '../../api/endpoints';
import { keys } from '../../api/keys';

/** A started row reads "In Progress" until its work finishes it. */
const finished = (result: string | null | undefined) => !!result && result !== 'In Progress';

/** The row among the newest rows of its action. */
async function logRow(action: string, id: number, signal?: AbortSignal) {
  const page = await getLogs(1, 20, { action }, {}, signal);
  return page?.logs?.find((r) => r.id === id) ?? null;
}

/** An action-log row followed while its background work runs: the latest step, then the result. */
export default function UpdateRowCard({ action, id }: { action: string; id: number }) {
  const q = useQuery({
    queryKey: keys.logRow(action, id),
    queryFn: ({ signal }) => logRow(action, id, signal),
    refetchInterval: (query) => (finished(query.state.data?.result) ? false : 1500),
  });
  if (q.isPending) return <Skeleton height={64} />;
  const row = q.data;
  if (!row) return null;
  const done = finished(row.result);
  const color = row.result === 'Success' ? 'teal' : row.result === 'Failed' ? 'red' : 'blue';
  return (
    <Paper withBorder p="sm" radius="md" aria-label="Registro no log de ações">
      <Stack gap={4}>
        <Group gap="xs">
          <Text size="sm" fw={600}>
            Log de ações #{row.id}
          </Text>
          <Badge color={color} variant="light">
            {done ? row.result : 'Em andamento'}
          </Badge>
          <Text size="xs" c="dimmed">
            {row.date} {row.time} · {row.user} · {row.action}
          </Text>
        </Group>
        {row.log_result && (
          <Text size="sm" style={{ whiteSpace: 'pre-wrap' }} data-testid="update-row-result">
            {row.log_result}
          </Text>
        )}
      </Stack>
    </Paper>
  );
}
