/** A service status record as the server sends it. */
export interface ServiceStatus {
  Name: string;
  DisplayName: string;
  Status: string;
}

/** A service as the overview shows it: `since` is when this page saw its status change. */
export interface LiveService extends ServiceStatus {
  since?: number;
}

export interface MonitorUpdate {
  id: string;
  topology: string;
  services: ServiceStatus[];
}

const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

export function toStatus(raw: unknown): ServiceStatus | null {
  if (!raw || typeof raw !== 'object') return null;
  const o = raw as Record<string, unknown>;
  const name = text(o.Name);
  if (!name) return null;
  return { Name: name, DisplayName: text(o.DisplayName) || name, Status: text(o.Status) };
}

export function toStatusList(raw: unknown): ServiceStatus[] {
  return Array.isArray(raw) ? raw.map(toStatus).filter((s): s is ServiceStatus => s !== null) : [];
}

/** The "monitor" event argument: {"data": {channel, id, topology, services}}. */
export function parseMonitorPayload(payload: unknown): MonitorUpdate | null {
  if (!payload || typeof payload !== 'object') return null;
  const msg = (payload as { data?: unknown }).data;
  if (!msg || typeof msg !== 'object') return null;
  const m = msg as Record<string, unknown>;
  if (!Array.isArray(m.services)) return null;
  return { id: text(m.id), topology: text(m.topology), services: toStatusList(m.services) };
}

/**
 * The new list in the server's order. A service keeps its `since` while its
 * status stays; `changed` names those whose status differs from before.
 */
export function mergeServices(prev: LiveService[] | undefined, next: ServiceStatus[], now: number) {
  const before = new Map((prev ?? []).map((s) => [s.Name, s]));
  const changed: string[] = [];
  const list = next.map((s): LiveService => {
    const old = before.get(s.Name);
    if (!old) return { ...s };
    if (old.Status === s.Status) return { ...s, since: old.since };
    changed.push(s.Name);
    return { ...s, since: now };
  });
  return { list, changed };
}

/** Marks one service as moving while its command runs; the next update replaces it. */
export function withStatus(list: LiveService[] | undefined, name: string, status: string): LiveService[] | undefined {
  return list?.map((s) => (s.Name === name ? { ...s, Status: status } : s));
}

export type StatusKind = 'running' | 'stopped' | 'pending' | 'missing' | 'other';

export function statusKind(status: string): StatusKind {
  switch (status) {
    case 'Running':
      return 'running';
    case 'Stopped':
      return 'stopped';
    case 'StartPending':
    case 'StopPending':
    case 'ContinuePending':
      return 'pending';
    case 'Service not found.':
    case '':
      return 'missing';
    default:
      return 'other';
  }
}

const LABELS: Record<string, string> = {
  Running: 'Em execução',
  Stopped: 'Parado',
  StartPending: 'Iniciando',
  StopPending: 'Parando',
  ContinuePending: 'Recarregando',
  'Service not found.': 'Não encontrado',
};

export const statusLabel = (status: string) => LABELS[status] ?? (status || 'Desconhecido');

// Dark shades: white text on them keeps a contrast of 4.5:1 or more at badge size.
export const statusColor: Record<StatusKind, string> = {
  running: 'teal.9',
  stopped: 'red.9',
  pending: 'blue.9',
  missing: 'gray.7',
  other: 'grape.9',
};

// Process and unit states of the host listing ("running", "stopped", a /proc state letter).
const HOST_STATES: Record<string, string> = {
  running: 'em execução',
  stopped: 'parado',
  start_pending: 'iniciando',
  stop_pending: 'parando',
  R: 'executando',
  S: 'aguardando',
  D: 'aguardando disco',
  Z: 'zumbi',
  T: 'suspenso',
  I: 'ocioso',
};
export const hostStateLabel = (state: string) => HOST_STATES[state] ?? HOST_STATES[state.toLowerCase()] ?? state;
