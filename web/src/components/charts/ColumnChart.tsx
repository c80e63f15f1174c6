import { Group, Stack, Text } from '@mantine/core';

export function ColumnChart({
  data,
  height = 160,
  color = 'var(--mantine-color-brand-6)',
  label,
}: {
  data: { label: string; value: number; title?: string }[];
  height?: number;
  color?: string;
  label: string;
}) {
  if (!data.some((d) => d.value > 0))
    return (
      <Text size="sm" c="dimmed" ta="center" py="lg" role="img" aria-label={`${label}: sem dados`}>
        sem dados
      </Text>
    );
  const max = Math.max(1, ...data.map((d) => d.value));
  const n = Math.max(1, data.length);
  const w = 100 / n;
  const gap = n > 60 ? 0.1 : 0.25;
  // Show about eight axis labels whatever the number of columns.
  const every = Math.max(1, Math.ceil(n / 8));
  return (
    <Stack gap={4}>
      <svg viewBox={`0 0 100 ${height}`} preserveAspectRatio="none" width="100%" height={height} role="img" aria-label={label}>
        <line x1="0" x2="100" y1={height - 0.5} y2={height - 0.5} stroke="var(--mantine-color-default-border)" strokeWidth="1" vectorEffect="non-scaling-stroke" />
        {data.map((d, i) => {
          const h = (d.value / max) * (height - 12);
          return (
            <rect key={d.label + i} x={i * w + (w * gap) / 2} width={w * (1 - gap)} y={height - h} height={Math.max(h, d.value ? 1 : 0)} fill={color} rx="0.4">
              <title>{d.title ?? `${d.label}: ${d.value}`}</title>
            </rect>
          );
        })}
      </svg>
      <Group justify="space-between" gap={0} wrap="nowrap">
        {data
          .filter((_, i) => i % every === 0)
          .map((d) => (
            <Text key={d.label} size="10px" c="dimmed">
              {d.label}
            </Text>
          ))}
      </Group>
    </Stack>
  );
}
