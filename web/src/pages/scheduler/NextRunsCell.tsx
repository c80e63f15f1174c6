import { Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getTaskNextRuns, type ScheduledTask } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { errorText } from '../../components/ui';
import { RunList } from './RunList';

/** The coming activations of a cron task; other kinds say when they run in their own column. */
export function NextRunsCell({ task }: { task: ScheduledTask }) {
  const cron = (task.schedule?.type || 'cron') === 'cron';
  const runs = useQuery({
    queryKey: keys.scheduler.nextRuns(task.id, task.updated_at),
    queryFn: ({ signal }) => getTaskNextRuns(task.id, 3, signal),
    enabled: cron && task.active,
    retry: false,
    // A minute later the first of them has passed.
    refetchInterval: 60_000,
  });
  if (!cron)
    return (
      <Text size="xs" c="dimmed">
        —
      </Text>
    );
  if (!task.active)
    return (
      <Text size="xs" c="dimmed">
        Desativado
      </Text>
    );
  if (runs.isError)
    return (
      <Text size="xs" c="red">
        {errorText(runs.error)}
      </Text>
    );
  return <RunList runs={runs.data?.runs} label={`Próximas execuções de ${task.id}`} />;
}
