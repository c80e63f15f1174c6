import { Badge, Group, Text } from '@mantine/core';
import type { AuditSnapshot } from '../../api/endpoints';
import { formatDuration, formatInstant } from './auditModel';

const STATUS: Record<string, string> = {
  pending: 'Aguardando a primeira auditoria',
  running: 'Auditoria em andamento',
  completed: 'Concluída',
  failed: 'Falhou',
};

/** When the stored report was taken, whether it is due again, and how the last run went. */
export function SnapshotInfo({ snapshot }: { snapshot: AuditSnapshot }) {
  return (
    <Group gap="md" wrap="wrap">
      <Text size="sm">
        Instantâneo de <b>{formatInstant(snapshot.completed_at)}</b>
      </Text>
      <Text size="sm" c="dimmed">
        Duração {formatDuration(snapshot.duration_ms)} · próxima em {formatInstant(snapshot.next_run_at)}
      </Text>
      {snapshot.status && snapshot.status !== 'completed' && (
        <Badge variant="outline" color={snapshot.status === 'failed' ? 'red' : 'blue'} radius="sm" tt="none">
          {STATUS[snapshot.status] ?? snapshot.status}
        </Badge>
      )}
      {snapshot.stale && (
        <Badge variant="outline" color="orange" radius="sm" tt="none">
          Desatualizado
        </Badge>
      )}
      {snapshot.last_error && (
        <Text size="sm" c="red">
          Erro: {snapshot.last_error}
        </Text>
      )}
    </Group>
  );
}
