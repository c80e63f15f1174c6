import type { ServerHistory, ServerSample } from '../api/endpoints';

/** One machine-load sample and when it was taken, on this browser's clock (ms). */
export interface LoadPoint {
  at: number;
  s: ServerSample;
}

const sameSample = (a: ServerSample, b: ServerSample) => JSON.stringify(a) === JSON.stringify(b);

/**
 * Adds a polled sample. The server samples on its own beat, so a poll may
 * return the sample already shown; network counters move between samples, so
 * an identical answer is the same sample and is not drawn twice.
 */
export function appendSample(points: LoadPoint[], at: number, s: ServerSample, capacity: number): LoadPoint[] {
  const last = points[points.length - 1];
  if (last && sameSample(last.s, s)) return points;
  return [...points, { at, s }].slice(-capacity);
}

/**
 * The server's kept history on this browser's clock, followed by the samples
 * polled here since its newest one, within the chart's span.
 */
export function withHistory(history: ServerHistory, points: LoadPoint[], now: number, capacity: number, spanMs: number): LoadPoint[] {
  const shift = now - history.now;
  const kept = history.samples.map(({ at, sample }) => ({ at: at + shift, s: sample }));
  const newest = kept[kept.length - 1];
  let merged = kept;
  for (const p of points) if (!newest || p.at > newest.at) merged = appendSample(merged, p.at, p.s, Infinity);
  return merged.filter((p) => p.at > now - spanMs).slice(-capacity);
}

/** Per-second rate of a growing counter between neighbouring samples; 0 across a reset or a gap in the data. */
export function rate(points: LoadPoint[], pick: (s: ServerSample) => number | undefined) {
  const out: number[] = [];
  for (let i = 1; i < points.length; i++) {
    const a = pick(points[i - 1].s);
    const b = pick(points[i].s);
    const dt = (points[i].at - points[i - 1].at) / 1000;
    out.push(a !== undefined && b !== undefined && dt > 0 && b >= a ? (b - a) / dt : 0);
  }
  return out;
}

/** "há 40 s", "há 3 min 20 s": how long ago, as a hover reads it. */
export function ago(seconds: number) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `há ${s} s`;
  const m = Math.floor(s / 60);
  const rest = s % 60;
  return rest ? `há ${m} min ${rest} s` : `há ${m} min`;
}
