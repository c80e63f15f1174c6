import { Badge, Loader } from '@mantine/core';
import { statusColor, statusKind, statusLabel } from '../../lib/monitor';

export function StatusBadge({ status }: { status: string }) {
  const kind = statusKind(status);
  return (
    <Badge
      color={statusColor[kind]}
      variant="filled"
      radius="sm"
      tt="none"
      leftSection={kind === 'pending' ? <Loader size={10} color="currentColor" /> : undefined}
      data-status={status}
      style={{ minWidth: 104 }}
    >
      {statusLabel(status)}
    </Badge>
  );
}
