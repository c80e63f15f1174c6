import { Group, Stack, Text, Tooltip } from '@mantine/core';

// Small SVG charts: the console needs a handful, not a charting library.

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

export function HBarList({
  data,
  color = 'brand',
  format = (v: number) => String(v),
}: {
  data: { label: string; value: number; parts?: { value: number; color: string; label: string }[] }[];
  color?: string;
  format?: (v: number) => string;
}) {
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

/** A live line: the last points of a series, newest at the right. */
export function LineChart({
  points,
  max,
  height = 90,
  color = 'var(--mantine-color-brand-6)',
  label,
  capacity = 60,
}: {
  points: number[];
  max?: number;
  height?: number;
  color?: string;
  label: string;
  capacity?: number;
}) {
  // One sample still draws: a short flat segment at the right edge.
  if (points.length === 1) points = [points[0], points[0]];
  const top = max ?? Math.max(1, ...points) * 1.15;
  const step = 100 / Math.max(1, capacity - 1);
  const offset = capacity - points.length;
  const xy = points.map((p, i) => [(offset + i) * step, height - (Math.min(p, top) / top) * (height - 4) - 2] as const);
  const line = xy.map(([x, y], i) => `${i ? 'L' : 'M'}${x.toFixed(2)},${y.toFixed(2)}`).join(' ');
  const area = xy.length ? `${line} L${xy[xy.length - 1][0].toFixed(2)},${height} L${xy[0][0].toFixed(2)},${height} Z` : '';
  return (
    <svg viewBox={`0 0 100 ${height}`} preserveAspectRatio="none" width="100%" height={height} role="img" aria-label={label}>
      {[0.25, 0.5, 0.75].map((f) => (
        <line key={f} x1="0" x2="100" y1={height * f} y2={height * f} stroke="var(--mantine-color-default-border)" strokeDasharray="2 3" vectorEffect="non-scaling-stroke" />
      ))}
      {area && <path d={area} fill={color} opacity={0.12} />}
      {line && <path d={line} fill="none" stroke={color} strokeWidth="2" vectorEffect="non-scaling-stroke" />}
    </svg>
  );
}
