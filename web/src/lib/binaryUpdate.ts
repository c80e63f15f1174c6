import type { BinaryUpdateRoute, LogRow, UpdateServiceEntry } from '../api/endpoints';

export type UpdateKind = 'binarios' | 'webapp' | 'printer' | 'dbaccess' | 'tss' | 'rpo';
export type TssAction = 'binarios' | 'repositorio' | 'urls' | 'schemas';

export const KIND_LABELS: Record<UpdateKind, string> = {
  binarios: 'Binários',
  webapp: 'WebApp',
  printer: 'Printer',
  dbaccess: 'DbAccess',
  tss: 'TSS',
  rpo: 'RPO',
};

export const TSS_ACTIONS: { value: TssAction; label: string }[] = [
  { value: 'binarios', label: 'Binários do TSS' },
  { value: 'repositorio', label: 'Repositório (RPO)' },
  { value: 'urls', label: 'URLs (pasta system)' },
  { value: 'schemas', label: 'Schemas' },
];

/** Several services at once, or exactly one. */
export const pickMany = (kind: UpdateKind) => kind === 'binarios' || kind === 'webapp' || kind === 'printer';

/**
 * The services an update of this kind may target: local ones whose folder was
 * found; DbAccess and TSS updates offer only their own kind of service.
 */
export function eligibleServices(kind: UpdateKind, services: UpdateServiceEntry[]): UpdateServiceEntry[] {
  if (kind === 'rpo') return [];
  return services.filter((s) => {
    if (!s.resolved || s.remote) return false;
    if (kind === 'dbaccess') return s.dbaccess;
    if (kind === 'tss') return s.tss;
    return !s.dbaccess;
  });
}

const ARCHIVE = /\.(zip|tar\.gz|tgz)$/i;

/** Why the chosen file does not fit the update; null when it does. */
export function fileProblem(kind: UpdateKind, tssAction: TssAction, file: File | null): string | null {
  if (!file) return null;
  if (kind === 'rpo') return /\.rpo$/i.test(file.name) ? null : 'O RPO deve ter extensão .rpo';
  if (kind === 'tss' && tssAction === 'urls') return null;
  return ARCHIVE.test(file.name) ? null : 'Envie um pacote .zip ou .tar.gz';
}

export interface UpdateChoice {
  topology: string;
  kind: UpdateKind;
  services: string[];
  tssAction: TssAction;
  environment: string | null;
}

/** The route and form fields of the chosen update, or null while something is missing. */
export function requestFor(c: UpdateChoice): { route: BinaryUpdateRoute; fields: Record<string, string | string[]> } | null {
  if (!c.topology) return null;
  if (c.kind === 'rpo')
    return c.environment ? { route: 'rpo', fields: { topology: c.topology, environment: c.environment } } : null;
  if (c.services.length === 0) return null;
  if (pickMany(c.kind)) return { route: c.kind, fields: { topology: c.topology, services: c.services } };
  const fields: Record<string, string> = { topology: c.topology, service: c.services[0] };
  if (c.kind === 'tss') fields.tssAction = c.tssAction;
  return { route: c.kind, fields };
}

export type RowState = 'running' | 'ok' | 'failed';

/** Where an update's action-log row stands. */
export function rowState(row: Pick<LogRow, 'result'> | null | undefined): RowState {
  if (row?.result === 'Success') return 'ok';
  if (row?.result === 'Failed') return 'failed';
  return 'running';
}

/** The backup folder a finished update names ("... Backup em: <folder>"), or null. */
export function backupFolderOf(text: string | null | undefined): string | null {
  const at = text?.lastIndexOf('Backup em: ') ?? -1;
  if (!text || at < 0) return null;
  const folder = text.slice(at + 'Backup em: '.length).trim();
  return folder || null;
}
