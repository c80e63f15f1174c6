import type { SharedEntry } from '../../api/endpoints';

/** A path inside a shared folder, "" for the folder itself; never a leading or doubled slash. */
export function joinPath(base: string, name: string): string {
  return [...base.split('/'), ...name.split('/')].filter(Boolean).join('/');
}

/** The steps from the shared folder down to `path`, each with the path it opens. */
export function crumbs(path: string): { name: string; path: string }[] {
  const parts = path.split('/').filter(Boolean);
  return parts.map((name, i) => ({ name, path: parts.slice(0, i + 1).join('/') }));
}

/** Folders first, then files, each by name as people read it. */
export function sortEntries(entries: SharedEntry[]): SharedEntry[] {
  const coll = new Intl.Collator('pt-BR', { numeric: true, sensitivity: 'base' });
  return entries.slice().sort((a, b) => (a.isDir === b.isDir ? coll.compare(a.name, b.name) : a.isDir ? -1 : 1));
}

/** The server's local time (with its offset) as a date and time in Brazilian form, or the text as sent. */
export function formatModTime(text: string): string {
  const t = Date.parse(text);
  if (Number.isNaN(t)) return text;
  return new Date(t).toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
}

/** A name a file or folder may take here: no separators, not "." or "..". */
export function nameProblem(name: string, taken: string[]): string | null {
  const n = name.trim();
  if (!n) return 'Informe o nome.';
  if (/[/\\]/.test(n)) return 'O nome não pode conter / nem \\.';
  if (n === '.' || n === '..') return 'Nome inválido.';
  if (taken.includes(n)) return 'Já existe um item com esse nome nesta pasta.';
  return null;
}

/** What a row of the listing can do with its entry; `busy` names the action under way ("baixar:x.txt"). */
export interface EntryHandlers {
  open: (e: SharedEntry) => void;
  download: (e: SharedEntry) => void;
  rename: (e: SharedEntry) => void;
  remove: (e: SharedEntry) => void;
  busy: string | null;
}

/** Names of the files ticked for the zip download. */
export interface Selection {
  selected: string[];
  setSelected: (names: string[]) => void;
}

/** What each clean-up mode deletes, by file name, as the server matches them (case counts). */
export const CLEANUP_MODES = {
  all: {
    title: 'Limpeza completa',
    help: 'Índices, temporários, logs de console e controles de atualização.',
    patterns: ['*.cdx', '*.idx', '*.ind', '*.tmp', 'sc*.log', 'console*.log', 'dbconsole*.log', 'mpupd.tsk', 'mpupddistri.tsk', 'totvsp*.*'],
  },
  tsk: {
    title: 'Somente arquivos .tsk',
    help: 'Arquivos de tarefa deixados por processos interrompidos.',
    patterns: ['*.tsk'],
  },
} as const;
