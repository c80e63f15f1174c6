import { Group, Stack, Text } from '@mantine/core';
import { ago } from '../../lib/loadSeries';
/** A live line: the last points of a series, newest at the right. */
export function LineChart({
  points,
  max,
  height = 90,
  color = 'var(--mantine-color-brand-6)',
  label,
  capacity = 60,
  periodSec,
  format = (v: number) => v.toLocaleString('pt-BR', { maximumFractionDigits: 1 }),
  times,
}: {
  points: number[];
  max?: number;
  height?: number;
  color?: string;
  label: string;
  capacity?: number;
  /** Seconds between samples: draws the time axis. */
  periodSec?: number;
  /** How a value reads when hovered. */
  format?: (v: number) => string;
  /** When each point was taken (ms), for the hover's age; else the period counts back from the newest. */
  times?: number[];
}) {
  if (!points.length)
    return (
      <Text size="sm" c="dimmed" ta="center" py="md" role="img" aria-label={`${label}: sem dados`}>
        sem dados
      </Text>
    );
  const values = points;
  // One sample still draws: a short flat segment at the right edge.
  if (points.length === 1) points = [points[0], points[0]];
  const top = max ?? Math.max(1, ...points) * 1.15;
  const step = 100 / Math.max(1, capacity - 1);
  const offset = capacity - points.length;
  const xy = points.map((p, i) => [(offset + i) * step, height - (Math.min(p, top) / top) * (height - 4) - 2] as const);
  const line = xy.map(([x, y], i) => `${i ? 'L' : 'M'}${x.toFixed(2)},${y.toFixed(2)}`).join(' ');
  const area = xy.length ? `${line} L${xy[xy.length - 1][0].toFixed(2)},${height} L${xy[0][0].toFixed(2)},${height} Z` : '';
  const span = periodSec ? Math.round(((capacity - 1) * periodSec) / 60) : 0;
  return (
    <Stack gap={2}>
    <svg viewBox={`0 0 100 ${height}`} preserveAspectRatio="none" width="100%" height={height} role="img" aria-label={`${label}: ${format(values[values.length - 1])} agora`}>
      {[0.25, 0.5, 0.75].map((f) => (
        <line key={f} x1="0" x2="100" y1={height * f} y2={height * f} stroke="var(--mantine-color-default-border)" strokeDasharray="2 3" vectorEffect="non-scaling-stroke" />
      ))}
      {area && <path d={area} fill={color} opacity={0.12} />}
      {line && <path d={line} fill="none" stroke={color} strokeWidth="2" vectorEffect="non-scaling-stroke" />}
      {/* One hover strip per sample, holding its value and age. */}
      {values.map((v, i) => (
        <rect key={i} x={(offset + i - 0.5) * step} width={step} y={0} height={height} fill="transparent">
          <title>
            {format(v)}
            {times?.length === values.length
              ? ` · ${ago((times[times.length - 1] - times[i]) / 1000)}`
              : periodSec
                ? ` · ${ago((values.length - 1 - i) * periodSec)}`
                : ''}
          </title>
        </rect>
      ))}
    </svg>
      {periodSec && (
        <Group justify="space-between" gap={0}>
          <Text size="10px" c="dimmed">
            há {span} min
          </Text>
          <Text size="10px" c="dimmed">
            agora
          </Text>
        </Group>
      )}
    </Stack>
  );
}
