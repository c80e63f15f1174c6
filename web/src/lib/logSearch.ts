// The console-log search read as it streams: hits grouped per service in the
// order the services first answered, with the server's notes in Portuguese.
import type { SearchEvent } from '../api/endpoints';

export type LogMatch = Extract<SearchEvent, { type: 'match' }>;

export interface ServiceHits {
  service: string;
  file: string;
  matches: LogMatch[];
  /** Set when the service had more hits than the server keeps. */
  truncated: string | null;
}
export interface SkippedService {
  service: string;
  /** In Portuguese; the server's text stays in `reason`. */
  text: string;
  reason: string;
}
export interface LogSearchState {
  services: ServiceHits[];
  skipped: SkippedService[];
  total: number;
  done: boolean;
}

export const emptySearch = (): LogSearchState => ({ services: [], skipped: [], total: 0, done: false });

const REASONS: Record<string, string> = {
  'remote service not supported': 'serviço em outro servidor: a pesquisa lê só os logs desta máquina',
  'service not found or is remote': 'serviço não encontrado nesta máquina',
  'log file not found': 'o serviço não tem arquivo de log',
  'cannot open log file': 'não foi possível abrir o arquivo de log',
  'cannot stat log file': 'não foi possível ler o tamanho do arquivo de log',
  'cannot seek log file': 'não foi possível posicionar a leitura no fim do arquivo de log',
};
export const skippedText = (reason: string) => REASONS[reason] ?? `não pesquisado (${reason})`;

/** "showing last 200 matches" → a sentence naming the same number. */
export function truncatedText(message: string): string {
  const n = /\d+/.exec(message)?.[0];
  return n ? `Muitas ocorrências: mostrando só as últimas ${n}.` : `Resultado parcial (${message}).`;
}

/** The state after a batch of events; the given state is not changed. */
export function applySearchEvents(state: LogSearchState, events: SearchEvent[]): LogSearchState {
  if (!events.length) return state;
  const services = state.services.slice();
  const skipped = state.skipped.slice();
  let { total, done } = state;
  const index = new Map(services.map((s, i) => [s.service, i]));
  const entry = (service: string, file: string) => {
    let i = index.get(service);
    if (i === undefined) {
      i = services.length;
      index.set(service, i);
      services.push({ service, file, matches: [], truncated: null });
    } else if (services[i] === state.services[i]) {
      // Copied before the first change, so earlier states stay as they were.
      services[i] = { ...services[i], matches: services[i].matches.slice() };
    }
    return services[i];
  };
  for (const e of events) {
    if (e.type === 'match') {
      entry(e.service, e.file).matches.push(e);
      total++;
    } else if (e.type === 'truncated') {
      entry(e.service, e.file).truncated = truncatedText(e.message);
    } else if (e.type === 'skipped') {
      skipped.push({ service: e.service, reason: e.reason, text: skippedText(e.reason) });
    } else if (e.type === 'done') {
      done = true;
    }
  }
  return { services, skipped, total, done };
}

// Lower case that keeps every index in place (a few letters grow when lowered).
function lowerSameLength(s: string): string {
  const l = s.toLowerCase();
  if (l.length === s.length) return l;
  let out = '';
  for (const c of s) {
    const lc = c.toLowerCase();
    out += lc.length === c.length ? lc : c;
  }
  return out;
}

/** The pieces of a line around each occurrence of `term`, ignoring case, for highlighting. */
export function splitOnTerm(line: string, term: string): { text: string; hit: boolean }[] {
  if (!term) return [{ text: line, hit: false }];
  const lower = lowerSameLength(line);
  const t = lowerSameLength(term);
  const out: { text: string; hit: boolean }[] = [];
  let from = 0;
  for (let i = lower.indexOf(t); i >= 0; i = lower.indexOf(t, i + t.length)) {
    if (i > from) out.push({ text: line.slice(from, i), hit: false });
    out.push({ text: line.slice(i, i + t.length), hit: true });
    from = i + t.length;
  }
  if (from < line.length || !out.length) out.push({ text: line.slice(from), hit: false });
  return out;
}
