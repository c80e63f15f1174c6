import { describe, expect, it } from 'vitest';
import type { ServerSample } from '../api/endpoints';
import { ago, appendSample, rate, withHistory, type LoadPoint } from './loadSeries';

const sample = (cpu: number, recv = cpu * 1000): ServerSample => ({
  memory: { percent: 50 },
  cpu: { percent: cpu },
  disk: {},
  network: { bytes_recv: recv },
});
const cpus = (ps: LoadPoint[]) => ps.map((p) => p.s.cpu.percent);

describe('withHistory', () => {
  const SPAN = 15 * 60_000;

  it('places the server samples on the browser clock and keeps only newer local ones', () => {
    // The server's clock runs 30 s behind this browser's.
    const history = { now: 100_000, samples: [10, 20, 30].map((c, i) => ({ at: 85_000 + 5000 * i, sample: sample(c) })) };
    const local = [
      { at: 120_000, s: sample(99) }, // older than the server's newest: dropped
      { at: 125_000, s: sample(30) }, // the server's newest, polled again: dropped
      { at: 129_000, s: sample(40) },
    ];
    const out = withHistory(history, local, 130_000, 180, SPAN);
    expect(out.map((p) => p.at)).toEqual([115_000, 120_000, 125_000, 129_000]);
    expect(cpus(out)).toEqual([10, 20, 30, 40]);
  });

  it.each([
    ['an empty history keeps the local samples', { now: 0, samples: [] }, 3, [1, 2]],
    ['the capacity keeps the newest', { now: 10_000, samples: [1, 2, 3, 4].map((c) => ({ at: c * 1000, sample: sample(c) })) }, 2, [3, 4]],
  ] as const)('%s', (_name, history, capacity, want) => {
    const local = history.samples.length ? [] : [{ at: 1000, s: sample(1) }, { at: 2000, s: sample(2) }];
    expect(cpus(withHistory({ ...history, samples: [...history.samples] }, local, history.now || 3000, capacity, SPAN))).toEqual(want);
  });

  it('leaves out samples older than the span', () => {
    const history = { now: SPAN + 10_000, samples: [0, 11_000, SPAN + 5_000].map((at, i) => ({ at, sample: sample(i) })) };
    expect(cpus(withHistory(history, [], SPAN + 10_000, 180, SPAN))).toEqual([1, 2]);
  });
});

describe('appendSample', () => {
  it('skips a repeated sample and keeps the capacity', () => {
    let ps: LoadPoint[] = [];
    for (const [at, c] of [[0, 1], [5, 1], [10, 2], [15, 3]]) ps = appendSample(ps, at, sample(c), 2);
    expect(ps.map((p) => [p.at, p.s.cpu.percent])).toEqual([[10, 2], [15, 3]]);
  });
});

describe('rate', () => {
  it('divides by the real time between samples and gives 0 across a counter reset', () => {
    const ps = [
      { at: 0, s: sample(0, 1000) },
      { at: 2000, s: sample(0, 3000) },
      { at: 7000, s: sample(0, 500) },
      { at: 7000, s: sample(0, 900) },
    ];
    expect(rate(ps, (s) => s.network.bytes_recv)).toEqual([1000, 0, 0]);
  });
});

describe('ago', () => {
  it.each([
    [0, 'há 0 s'],
    [59.6, 'há 1 min'],
    [45, 'há 45 s'],
    [200, 'há 3 min 20 s'],
    [-3, 'há 0 s'],
  ])('%s s reads %s', (s, want) => expect(ago(s)).toBe(want));
});
