import type { AuditReport, AuditSeverity, AuditSnapshot } from '../../api/endpoints';

export const SEVERITY: Record<AuditSeverity, { label: string; color: string }> = {
  green: { label: 'Sem problemas', color: 'teal' },
  yellow: { label: 'Atenção', color: 'yellow' },
  red: { label: 'Problemas', color: 'red' },
};

export function severity(s: string | undefined): { label: string; color: string } {
  return s && s in SEVERITY ? SEVERITY[s as AuditSeverity] : { label: 'Sem nota', color: 'gray' };
}

/** RFC 3339 (snapshot times) in the browser's local form. */
export function formatInstant(value: string | undefined): string {
  if (!value) return '—';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString('pt-BR');
}

export function formatDuration(ms: number | undefined): string {
  if (!ms) return '—';
  return ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(1).replace('.', ',')} s`;
}

/** Whether the worker is still expected to change the snapshot soon. */
export function awaitingWorker(s: AuditSnapshot | undefined): boolean {
  return !!s && (s.status === 'pending' || s.status === 'running' || !s.report);
}

/** Checks that need attention first, each group in the report's order. */
export function counts(report: AuditReport): Record<AuditSeverity, number> {
  const out: Record<AuditSeverity, number> = { green: 0, yellow: 0, red: 0 };
  for (const c of report.checks) if (c.severity in out) out[c.severity]++;
  return out;
}
