/** The three permission tables and how the matrix edits them. */
export type AccessKind = 'topology' | 'environment' | 'service';
export const FLAG_KEYS = ['allow01', 'allow02', 'allow03', 'allow04', 'allow05'] as const;
export type Flags = readonly [boolean, boolean, boolean, boolean, boolean];
export const NO_FLAGS: Flags = [false, false, false, false, false];

export interface AccessRow {
  topology_id: unknown;
  group_id: unknown;
  environment?: unknown;
  service?: unknown;
  allow01?: unknown;
  allow02?: unknown;
  allow03?: unknown;
  allow04?: unknown;
  allow05?: unknown;
}

export interface Change {
  kind: AccessKind;
  topologyId: string;
  subject: string;
  group: string;
  flags: Flags;
  body: Record<string, unknown>;
}

/** Only 1 (or true) grants: the server compares the column with 1. */
const granted = (v: unknown) => v === 1 || v === true || v === '1';

const text = (v: unknown) => (v == null ? '' : String(v));

/**
 * Group ids (and environment names) are matched without regard to case by the
 * permission routes, so the matrix keys them in upper case; service names are exact.
 */
function key(kind: AccessKind, topologyId: string, subject: string, group: string) {
  const s = kind === 'environment' ? subject.toUpperCase() : kind === 'topology' ? '' : subject;
  return `${kind}\u0000${topologyId}\u0000${s}\u0000${group.toUpperCase()}`;
}

/** The topology id as the permission tables keep it: whole numbers as integers, any other id as its text. */
export function storedTopologyId(id: string): number | string {
  return /^-?\d+$/.test(id.trim()) ? Number.parseInt(id, 10) : id;
}

export class PermissionMatrix {
  private constructor(
    private readonly saved: ReadonlyMap<string, Flags>,
    private readonly edits: ReadonlyMap<string, { change: Omit<Change, 'body'> }>,
  ) {}

  static from(rows: { kind: AccessKind; rows: AccessRow[] }[]): PermissionMatrix {
    const saved = new Map<string, Flags>();
    for (const { kind, rows: list } of rows) {
      for (const r of list) {
        const subject = kind === 'environment' ? text(r.environment) : kind === 'service' ? text(r.service) : '';
        const flags = FLAG_KEYS.map((k) => granted(r[k])) as unknown as Flags;
        const k = key(kind, text(r.topology_id), subject, text(r.group_id));
        // Rows that differ only in letter case: any grant counts.
        const prev = saved.get(k);
        saved.set(k, prev ? (prev.map((v, i) => v || flags[i]) as unknown as Flags) : flags);
      }
    }
    return new PermissionMatrix(saved, new Map());
  }

  get(kind: AccessKind, topologyId: string, subject: string, group: string): Flags {
    const k = key(kind, topologyId, subject, group);
    return this.edits.get(k)?.change.flags ?? this.saved.get(k) ?? NO_FLAGS;
  }

  isEdited(kind: AccessKind, topologyId: string, subject: string, group: string): boolean {
    return this.edits.has(key(kind, topologyId, subject, group));
  }

  set(kind: AccessKind, topologyId: string, subject: string, group: string, flags: Flags): PermissionMatrix {
    const k = key(kind, topologyId, subject, group);
    const edits = new Map(this.edits);
    const base = this.saved.get(k) ?? NO_FLAGS;
    if (base.every((v, i) => v === flags[i])) edits.delete(k);
    else edits.set(k, { change: { kind, topologyId, subject, group, flags } });
    return new PermissionMatrix(this.saved, edits);
  }

  toggle(kind: AccessKind, topologyId: string, subject: string, group: string, flag: number): PermissionMatrix {
    const cur = this.get(kind, topologyId, subject, group);
    const next = cur.map((v, i) => (i === flag ? !v : v)) as unknown as Flags;
    return this.set(kind, topologyId, subject, group, next);
  }

  get dirty(): number {
    return this.edits.size;
  }

  /**
   * Upserts for every edited cell. Rows are never deleted: the topology delete
   * also drops the group's environment rows, and a row of zeros grants nothing.
   */
  changes(): Change[] {
    return [...this.edits.values()].map(({ change: c }) => {
      const body: Record<string, unknown> = {
        topology_id: storedTopologyId(c.topologyId),
        group_id: c.group,
      };
      if (c.kind === 'environment') body.environment = c.subject;
      if (c.kind === 'service') body.service = c.subject;
      FLAG_KEYS.forEach((k, i) => (body[k] = c.flags[i] ? 1 : 0));
      return { ...c, body };
    });
  }
}

export const ACCESS_PATH: Record<AccessKind, string> = {
  topology: '/topology_access',
  environment: '/environment_access',
  service: '/service_access',
};
