import { Checkbox, Group, Stack, Text, Tooltip } from '@mantine/core';
import { PermissionMatrix, type AccessKind } from '../../lib/permissions';
import { FLAG_LABELS } from './usersModel';

export function FlagCell({
  m,
  kind,
  topologyId,
  subject,
  group,
  onToggle,
  disabled,
}: {
  m: PermissionMatrix;
  kind: AccessKind;
  topologyId: string;
  subject: string;
  group: string;
  onToggle: (i: number) => void;
  disabled: boolean;
}) {
  const flags = m.get(kind, topologyId, subject, group);
  const edited = m.isEdited(kind, topologyId, subject, group);
  return (
    <Group gap={4} wrap="nowrap" justify="center" p={4} style={{ borderRadius: 6, background: edited ? 'var(--mantine-color-yellow-light)' : undefined }}>
      {flags.map((v, i) => (
        <Tooltip key={i} label={`${String(i + 1).padStart(2, '0')} · ${FLAG_LABELS[kind][i]}`}>
          {/* The number under each box matches the legend of the section, for screens without hover. */}
          <Stack gap={0} align="center">
            <Checkbox
              size="xs"
              checked={v}
              disabled={disabled}
              aria-label={`${FLAG_LABELS[kind][i]} · ${subject || 'topologia'} · grupo ${group}`}
              onChange={() => onToggle(i)}
            />
            <Text size="9px" c="dimmed" aria-hidden>
              {String(i + 1).padStart(2, '0')}
            </Text>
          </Stack>
        </Tooltip>
      ))}
    </Group>
  );
}
