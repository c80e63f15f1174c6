import { Card, Checkbox, Group, Stack, Text, Title } from '@mantine/core';
import type { Group as GroupRow } from '../../api/endpoints';
import { PermissionMatrix, type AccessKind } from '../../lib/permissions';
import { FLAG_LABELS } from './usersModel';

export interface PermissionSection {
  kind: AccessKind;
  title: string;
  subjects: string[];
}

/**
 * The rights matrix on a phone: one card per topology, environment or
 * service, and under it each group with its rights written out, every right
 * a whole-width box to tap.
 */
export function PermissionCards({
  m,
  topologyId,
  topologyName,
  groups,
  sections,
  onToggle,
  disabled,
}: {
  m: PermissionMatrix;
  topologyId: string;
  topologyName: string;
  groups: GroupRow[];
  sections: PermissionSection[];
  onToggle: (kind: AccessKind, subject: string, group: string, i: number) => void;
  disabled: boolean;
}) {
  return (
    <Stack gap="lg" data-testid="permission-cards">
      {sections.map(({ kind, title, subjects }) => (
        <Stack key={kind} gap="xs">
          <Title order={3} size="h4">
            {title}
          </Title>
          {subjects.length === 0 && (
            <Text size="sm" c="dimmed" fs="italic">
              Nenhum item cadastrado nesta topologia.
            </Text>
          )}
          {subjects.map((s) => {
            const name = kind === 'topology' ? topologyName : s;
            return (
              <Card key={kind + s} withBorder padding="sm" data-row={`${kind}:${s}`}>
                <Text fw={700} ff={kind === 'topology' ? undefined : 'monospace'} mb="xs">
                  {name}
                </Text>
                <Stack gap="sm">
                  {groups.map((g) => {
                    const flags = m.get(kind, topologyId, s, g.group_id);
                    const edited = m.isEdited(kind, topologyId, s, g.group_id);
                    return (
                      <Stack
                        key={g.group_id}
                        gap={4}
                        data-group={g.group_id}
                        p={4}
                        style={{ borderRadius: 6, background: edited ? 'var(--mantine-color-yellow-light)' : undefined }}
                      >
                        <Text size="sm" fw={600}>
                          Grupo {g.name}{' '}
                          <Text span size="xs" c="dimmed" ff="monospace">
                            {g.group_id}
                          </Text>
                        </Text>
                        {flags.map((v, i) => (
                          <Checkbox.Card
                            key={i}
                            checked={v}
                            disabled={disabled}
                            onChange={() => onToggle(kind, s, g.group_id, i)}
                            aria-label={`${FLAG_LABELS[kind][i]} · ${s || 'topologia'} · grupo ${g.group_id}`}
                            radius="sm"
                            p="xs"
                            mih={44}
                          >
                            <Group wrap="nowrap" gap="sm" align="center">
                              <Checkbox.Indicator disabled={disabled} />
                              <Text size="sm">
                                <Text span c="dimmed" size="xs" ff="monospace">
                                  {String(i + 1).padStart(2, '0')}
                                </Text>{' '}
                                {FLAG_LABELS[kind][i]}
                              </Text>
                            </Group>
                          </Checkbox.Card>
                        ))}
                      </Stack>
                    );
                  })}
                </Stack>
              </Card>
            );
          })}
        </Stack>
      ))}
    </Stack>
  );
}
