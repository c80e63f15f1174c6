import { Stack, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { type AlertItem } from '../../realtime';
import { keys } from '../../api/keys';

/** Alerts the server sends while a long command runs, as its progress. */
export function Progress({ since }: { since: number }) {
  const alerts = useQuery<AlertItem[]>({ queryKey: keys.alerts(), queryFn: () => [], staleTime: Infinity, enabled: false, initialData: [] }).data;
  const recent = alerts.filter((a) => a.at >= since).reverse();
  if (!recent.length) return null;
  return (
    <Stack gap={2} w="100%" data-testid="progress-messages">
      {recent.slice(-8).map((a) => (
        <Text key={a.id + a.at} size="xs" c="dimmed">
          {new Date(a.at).toLocaleTimeString('pt-BR')} · {a.content}
        </Text>
      ))}
    </Stack>
  );
}
