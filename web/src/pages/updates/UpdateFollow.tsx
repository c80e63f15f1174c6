import { Alert, Badge, Group, Loader, Paper, Stack, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { getLogRow } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { backupFolderOf, rowState } from '../../lib/binaryUpdate';
import { useRealtimeEvent } from '../../realtime';

const STATE = {
  running: { color: 'blue', label: 'Em andamento' },
  ok: { color: 'teal', label: 'Concluída' },
  failed: { color: 'red', label: 'Falhou' },
} as const;

/**
 * A running update followed to its end through its action-log row, asked
 * again at each progress message and every few seconds while it runs.
 */
export default function UpdateFollow({ logId, onDone }: { logId: number; onDone?: () => void }) {
  const qc = useQueryClient();
  const row = useQuery({
    queryKey: keys.binaryUpdate.row(logId),
    queryFn: ({ signal }) => getLogRow(logId, signal),
    refetchInterval: (q) => (rowState(q.state.data) === 'running' ? 3000 : false),
  });
  const state = rowState(row.data);
  useRealtimeEvent('alert', () => {
    if (state === 'running') void qc.invalidateQueries({ queryKey: keys.binaryUpdate.row(logId) });
  });
  useEffect(() => {
    if (state !== 'running') onDone?.();
  }, [state, onDone]);
  const backup = backupFolderOf(row.data?.log_result);
  return (
    <Stack gap="sm">
      <Paper withBorder p="sm" radius="md" aria-label="Andamento da atualização">
        <Stack gap={4}>
          <Group gap="xs">
            <Text size="sm" fw={600}>
              Log de ações #{logId}
            </Text>
            <Badge color={STATE[state].color} variant="light" data-state={state}>
              {STATE[state].label}
            </Badge>
            {state === 'running' && <Loader size="xs" />}
            {row.data && (
              <Text size="xs" c="dimmed">
                {row.data.action} · {row.data.tenant} · {row.data.user}
              </Text>
            )}
          </Group>
          <Text size="sm" style={{ whiteSpace: 'pre-wrap' }} aria-label="Situação da atualização">
            {row.data?.log_result ?? 'Aguardando o registro…'}
          </Text>
        </Stack>
      </Paper>
      {state === 'failed' && backup && (
        <Alert color="orange" title="Arquivos já substituídos podem ser restaurados do backup">
          <Text size="sm" ff="monospace">
            {backup}
          </Text>
        </Alert>
      )}
    </Stack>
  );
}
