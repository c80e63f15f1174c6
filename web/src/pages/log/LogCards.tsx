import { Card, Group, Stack, Text, UnstyledButton } from '@mantine/core';
import type { LogRow } from '../../api/endpoints';
import { ResultBadge } from './ResultBadge';

/** The log on a phone: one card per row, the whole card opens the details. */
export function LogCards({
  rows,
  action,
  topology,
  onOpen,
}: {
  rows: LogRow[];
  action: (r: LogRow) => string;
  topology: (r: LogRow) => string;
  onOpen: (r: LogRow) => void;
}) {
  return (
    <Stack gap="xs" data-testid="log-cards">
      {rows.map((r) => (
        <UnstyledButton key={r.id} onClick={() => onOpen(r)} data-log-id={r.id} aria-label={`Registro ${r.id}: ${action(r)}`}>
          <Card padding="sm" withBorder>
            <Group justify="space-between" wrap="nowrap" align="flex-start">
              <Text size="sm" fw={600} lineClamp={2}>
                {action(r)}
              </Text>
              <ResultBadge result={r.result} />
            </Group>
            <Text size="xs" c="dimmed" mt={4}>
              {r.date} {r.time} · {r.user}
              {topology(r) ? ` · ${topology(r)}` : ''}
            </Text>
            {r.origin && (
              <Text size="xs" ff="monospace" c="dimmed" lineClamp={1}>
                {r.origin}
              </Text>
            )}
          </Card>
        </UnstyledButton>
      ))}
    </Stack>
  );
}
