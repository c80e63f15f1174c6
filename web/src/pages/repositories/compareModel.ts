import type { InspectorField, RepositoryComparison } from '../../api/endpoints';

export type DiffKind = 'added' | 'removed' | 'modified';

export interface DiffRow {
  kind: DiffKind;
  name: string;
  /** What the row says about the object: its fields, or what changed from side 1 to side 2. */
  detail: string;
}

export const KIND_LABEL: Record<DiffKind, string> = { added: 'Adicionado', removed: 'Removido', modified: 'Modificado' };
export const KIND_COLOR: Record<DiffKind, string> = { added: 'teal', removed: 'red', modified: 'orange' };
const FIELD_LABEL: Record<InspectorField, string> = { datetime: 'data', status: 'situação', rpo_type: 'tipo' };
const FIELDS: InspectorField[] = ['datetime', 'status', 'rpo_type'];
const ORDER: DiffKind[] = ['added', 'removed', 'modified'];

/** One row per object that differs, grouped added, removed, modified, each by name. */
export function diffRows(c: RepositoryComparison): DiffRow[] {
  const rows: DiffRow[] = [];
  for (const o of c.details.added ?? []) rows.push({ kind: 'added', name: o.name, detail: `${o.datetime} · ${o.status} · ${o.rpo_type}` });
  for (const o of c.details.removed ?? []) rows.push({ kind: 'removed', name: o.name, detail: `${o.datetime} · ${o.status} · ${o.rpo_type}` });
  for (const m of c.details.modified ?? []) {
    const parts = FIELDS.filter((f) => m.changes[f]).map((f) => `${FIELD_LABEL[f]}: ${m.changes[f]!.old} → ${m.changes[f]!.new}`);
    rows.push({ kind: 'modified', name: m.name, detail: parts.join('; ') });
  }
  return rows.sort((a, b) => ORDER.indexOf(a.kind) - ORDER.indexOf(b.kind) || a.name.localeCompare(b.name));
}

/** Rows of the chosen kinds whose name holds the filter text (any letter case). */
export function filterRows(rows: DiffRow[], kinds: DiffKind[], text: string): DiffRow[] {
  const t = text.trim().toLowerCase();
  return rows.filter((r) => kinds.includes(r.kind) && (!t || r.name.toLowerCase().includes(t)));
}

/** An RFC 3339 time as Brazilian date and time; the text itself when it does not read. */
export function localStamp(ts: string): string {
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? ts : d.toLocaleString('pt-BR');
}
