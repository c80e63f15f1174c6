import { List, Loader, Text } from '@mantine/core';
import { wallText } from '../../lib/schedule';

/** Activation times, already in the task's zone. */
export function RunList({ runs, label }: { runs: string[] | undefined; label: string }) {
  if (!runs) return <Loader size="xs" />;
  if (!runs.length)
    return (
      <Text size="xs" c="dimmed">
        Nenhuma execução futura
      </Text>
    );
  return (
    <List size="xs" spacing={0} aria-label={label} listStyleType="none">
      {runs.map((r) => (
        <List.Item key={r} ff="monospace">
          {wallText(r)}
        </List.Item>
      ))}
    </List>
  );
}
