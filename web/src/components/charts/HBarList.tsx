import { Group, Stack, Text, Tooltip } from '@mantine/core';

export function HBarList({
  data,
  color = 'brand',
  format = (v: number) => String(v),
}: {
  data: { label: string; value: number; parts?: { value: number; color: string; label: string }[] }[];
  color?: string;
  format?: (v: number) => string;
}) {
  if (!data.some((d) => d.value > 0))
    return (
      <Text size="sm" c="dimmed" ta="center" py="sm">
        sem dados
      </Text>
    );
  const max = Math.max(1, ...data.map((d) => d.value));
  return (
    <Stack gap={8}>
      {data.map((d) => (
        <div key={d.label}>
          <Group justify="space-between" gap="xs" mb={2}>
            <Text size="sm" truncate>
              {d.label}
            </Text>
            <Text size="sm" fw={600}>
              {format(d.value)}
            </Text>
          </Group>
          <div style={{ height: 8, borderRadius: 4, background: 'var(--mantine-color-default-hover)', overflow: 'hidden', display: 'flex' }}>
            {d.parts ? (
              d.parts.map((p) => (
                <Tooltip key={p.label} label={`${p.label}: ${p.value}`}>
                  <div style={{ width: `${(p.value / max) * 100}%`, background: `var(--mantine-color-${p.color}-6)` }} />
                </Tooltip>
              ))
            ) : (
              <div style={{ width: `${(d.value / max) * 100}%`, background: `var(--mantine-color-${color}-6)` }} />
            )}
          </div>
        </div>
      ))}
    </Stack>
  );
}
