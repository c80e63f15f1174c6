import type { PatchObject } from '../api/endpoints';

/** Objects whose name, type or status holds every word of the query (any letter case), by name. */
export function filterPatchObjects(objects: PatchObject[], query: string): PatchObject[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  return objects
    .filter((o) => {
      const text = `${o.name} ${o.rpo_type} ${o.status}`.toLowerCase();
      return words.every((w) => text.includes(w));
    })
    .sort((a, b) => a.name.localeCompare(b.name));
}

/** The selection after ticking "all shown": every shown name added, or, when all were in, removed. */
export function toggleShown(selected: ReadonlySet<string>, shown: PatchObject[]): Set<string> {
  const next = new Set(selected);
  const allIn = shown.length > 0 && shown.every((o) => next.has(o.name));
  for (const o of shown) {
    if (allIn) next.delete(o.name);
    else next.add(o.name);
  }
  return next;
}

/** Source files the compiler takes, and archives of them. */
export const SOURCE_FILE = /\.(prw|tlpp)$/i;
export const ARCHIVE_FILE = /\.(zip|tgz|tar\.gz)$/i;
