import { Badge, Stack, Text } from '@mantine/core';
import type { ScheduledTask } from '../../api/endpoints';
import { STATUS_LABEL, wallText } from '../../lib/schedule';

/** Status, the last run and, after a failure, its error. */
export function TaskStatusCell({ task }: { task: ScheduledTask }) {
  const s = STATUS_LABEL[task.status] ?? { label: task.status, color: 'gray' };
  return (
    <Stack gap={2} maw={280}>
      <Badge color={s.color} variant="light" tt="none" data-status={task.status}>
        {s.label}
      </Badge>
      <Text size="xs" c="dimmed">
        {task.last_run ? `Última execução: ${wallText(task.last_run, true)}` : 'Nunca executada'}
      </Text>
      {task.last_error && (
        <Text size="xs" c="red" style={{ wordBreak: 'break-word' }} title={task.last_error} lineClamp={3}>
          {task.last_error}
        </Text>
      )}
    </Stack>
  );
}
