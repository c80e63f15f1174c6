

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
