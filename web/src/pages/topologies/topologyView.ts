import type { ServiceOutcome } from '../../lib/outcomes';

export interface TopologyView {
  id: string;
  name: string;
  type: string;
  environments: string[];
  services: string[];
  alwaysOn: Set<string>;
  exclusive: Set<string>;
  links: { name: string; url: string }[];
}

export function ago(ts: number | undefined, now: number) {
  if (!ts) return '';
  const s = Math.max(0, Math.round((now - ts) / 1000));
  if (s < 60) return `há ${s}s`;
  const m = Math.round(s / 60);
  if (m < 60) return `há ${m} min`;
  return `há ${Math.round(m / 60)} h`;
}

export interface ResultsState {
  title: string;
  running: boolean;
  startedAt?: number;
  outcomes?: ServiceOutcome[];
  /** The application's own sentence about the outcome. */
  message?: string;
  /** The server's text, shown as a detail. */
  detail?: string;
  error?: unknown;
}
