import { ActionIcon, Badge, Button, Group, Indicator, Popover, ScrollArea, Stack, Text, Tooltip } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import type { AlertItem } from '../realtime';
import { IconBell } from './icons';
import { keys } from '../api/keys';

const time = (at: number) => new Date(at).toLocaleTimeString('pt-BR', { hour: '2-digit', minute: '2-digit', second: '2-digit' });

/** The alerts received since the page opened, newest first. */
export default function AlertsBell() {
  const qc = useQueryClient();
  const list = useQuery<AlertItem[]>({ queryKey: keys.alerts(), queryFn: () => [], staleTime: Infinity, enabled: false, initialData: [] }).data;
  const unseen = useQuery<number>({ queryKey: keys.alertsUnseen(), queryFn: () => 0, staleTime: Infinity, enabled: false, initialData: 0 }).data;
  return (
    <Popover position="bottom-end" width={360} shadow="md" onOpen={() => qc.setQueryData(keys.alertsUnseen(), 0)}>
      <Popover.Target>
        <Tooltip label="Alertas recebidos">
          <Indicator label={unseen > 9 ? '9+' : unseen} size={16} color="red" disabled={!unseen} offset={4}>
            <ActionIcon variant="default" size="lg" aria-label={`Alertas${unseen ? ` (${unseen} novos)` : ''}`}>
              <IconBell />
            </ActionIcon>
          </Indicator>
        </Tooltip>
      </Popover.Target>
      <Popover.Dropdown p={0}>
        <Group justify="space-between" px="sm" py="xs" style={{ borderBottom: '1px solid var(--mantine-color-default-border)' }}>
          <Text fw={600} size="sm">
            Alertas
          </Text>
          {list.length > 0 && (
            <Button size="compact-xs" variant="subtle" onClick={() => qc.setQueryData(keys.alerts(), [])}>
              Limpar
            </Button>
          )}
        </Group>
        {list.length === 0 ? (
          <Text size="sm" c="dimmed" p="md" ta="center">
            Nenhum alerta desde que a página foi aberta. Paradas, inícios e resultados de operações aparecem aqui.
          </Text>
        ) : (
          <ScrollArea.Autosize mah={420}>
            <Stack gap={0}>
              {list.map((a) => (
                <Group key={a.id + a.at} gap="xs" wrap="nowrap" align="flex-start" px="sm" py={6} style={{ borderBottom: '1px solid var(--mantine-color-default-border)' }}>
                  <Badge size="xs" variant="dot" color={a.color} mt={4} />
                  <div style={{ minWidth: 0, flex: 1 }}>
                    <Text size="sm" style={{ overflowWrap: 'anywhere' }}>
                      {a.content}
                    </Text>
                    <Text size="xs" c="dimmed">
                      {a.title} · {time(a.at)}
                    </Text>
                  </div>
                </Group>
              ))}
            </Stack>
          </ScrollArea.Autosize>
        )}
      </Popover.Dropdown>
    </Popover>
  );
}
