/** The UPDDISTR options of the dictionary update form and what the server expects of its files. */

export interface DictOptions {
  user: string;
  password: string;
  simulacao: boolean;
  localizacao: string;
  sixexclusive: boolean;
  empresas: string;
  logprocess: boolean;
  logatualizacao: boolean;
  logwarning: boolean;
  loginclusao: boolean;
  logcritical: boolean;
  oktoall: boolean;
  deletebkp: boolean;
  keeplog: boolean;
  typeenviroment: string;
}

/** The server's defaults, so an untouched form sends what an empty field would mean. */
export const DICT_DEFAULTS: DictOptions = {
  user: '',
  password: '',
  simulacao: false,
  localizacao: 'BRA',
  sixexclusive: true,
  empresas: '01',
  logprocess: false,
  logatualizacao: true,
  logwarning: false,
  loginclusao: false,
  logcritical: true,
  oktoall: true,
  deletebkp: false,
  keeplog: false,
  typeenviroment: '1',
};

/** The switches of the form, with their labels. */
export const DICT_FLAGS: { key: keyof DictOptions; label: string }[] = [
  { key: 'simulacao', label: 'Simulação (não grava alterações)' },
  { key: 'sixexclusive', label: 'SIX exclusivo' },
  { key: 'oktoall', label: 'Confirmar todas as perguntas' },
  { key: 'logprocess', label: 'Log do processo' },
  { key: 'logatualizacao', label: 'Log de atualização' },
  { key: 'logwarning', label: 'Log de avisos' },
  { key: 'loginclusao', label: 'Log de inclusões' },
  { key: 'logcritical', label: 'Log de erros críticos' },
  { key: 'deletebkp', label: 'Apagar backup ao final' },
  { key: 'keeplog', label: 'Manter logs' },
];

export const MAX_DICT_FILES = 4;

/** Why these files cannot be sent, or null. */
export function dictFilesProblem(names: string[]): string | null {
  if (names.length === 0) return null;
  if (names.length > MAX_DICT_FILES) return `No máximo ${MAX_DICT_FILES} arquivos por atualização.`;
  const bad = names.find((n) => !/\.(txt|sdf)$/i.test(n.slice(n.lastIndexOf('/') + 1)));
  if (bad) return `Tipo não permitido: ${bad} (use .txt ou .sdf)`;
  if (!names.some((n) => n.toLowerCase() === 'sdfbra.txt')) return 'O arquivo sdfbra.txt é obrigatório.';
  return null;
}

/** The form fields the server reads, every true/false as "true" or "false". */
export function dictFormFields(tenant: string, environment: string, o: DictOptions): Record<string, string> {
  const out: Record<string, string> = { tenant, environment };
  for (const [k, v] of Object.entries(o)) out[k] = typeof v === 'boolean' ? String(v) : v.trim();
  // The password goes as typed: spaces may be part of it.
  out.password = o.password;
  return out;
}

export interface DictLine {
  id: string;
  at: string;
  text: string;
  /** Set on the end message only. */
  status?: 'success' | 'error';
  logId?: number;
}

/** A "dict-update" message of the real-time channel, or null when it is not one. */
export function readDictMessage(payload: unknown): DictLine | null {
  const d = (payload as { data?: Record<string, unknown> } | null)?.data;
  const text = typeof d?.content === 'string' ? d.content : '';
  if (!d || !text) return null;
  const line: DictLine = {
    id: String(d.id ?? Math.random()),
    at: typeof d.timestamp === 'string' ? d.timestamp.slice(11, 19) : '',
    text,
  };
  if (d.status === 'success' || d.status === 'error') line.status = d.status;
  if (typeof d.log_id === 'number') line.logId = d.log_id;
  return line;
}
