import type { IntervalUnit, SchedulableAction, ScheduleType, ScheduledTask, TaskSchedule, TaskSubmission } from '../api/endpoints';

/** The zone the browser runs in; new tasks default to it. */
export const browserZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

/** Every zone name the browser knows, for the zone select (the current one first if missing). */
export function zoneNames(current: string): string[] {
  const list = typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('timeZone') : [];
  return current && !list.includes(current) ? [current, ...list] : list;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The wall time of a zone at a moment, as a datetime-local value (2024-05-31T14:03). */
export function wallMinute(zone: string, at: Date): string {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone: zone,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }).formatToParts(at);
  const get = (t: string) => parts.find((p) => p.type === t)?.value ?? '00';
  return `${get('year')}-${get('month')}-${get('day')}T${get('hour')}:${get('minute')}`;
}

/** The zone's current minute, or null for a zone the browser does not know (the server then decides). */
function nowIn(zone: string, at: Date): string | null {
  try {
    return zone ? wallMinute(zone, at) : null;
  } catch {
    return null;
  }
}

const WALL = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:\d{2})?$/;

/** "2024-05-31T14:03:09" (or with a space, or an offset) as "31/05/2024 14:03"; other text unchanged. */
export function wallText(text: string | null | undefined, seconds = false): string {
  if (!text) return '';
  const m = WALL.exec(text.trim());
  if (!m) return text;
  return `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}${seconds && m[6] ? ':' + m[6] : ''}`;
}

const UNIT_WORDS: Record<IntervalUnit, [string, string]> = {
  seconds: ['segundo', 'segundos'],
  minutes: ['minuto', 'minutos'],
  hours: ['hora', 'horas'],
  days: ['dia', 'dias'],
};
const UNIT_SECONDS: Record<IntervalUnit, number> = { seconds: 1, minutes: 60, hours: 3600, days: 86400 };

function every(n: number, unit: IntervalUnit): string {
  return n === 1 ? `A cada ${UNIT_WORDS[unit][0]}` : `A cada ${n.toLocaleString('pt-BR')} ${UNIT_WORDS[unit][1]}`;
}

/** The interval the clock uses: value × unit (hours when the unit is unknown), else the expression in seconds. */
export function intervalOf(s: TaskSchedule): { value: number; unit: IntervalUnit } | null {
  if (typeof s.value === 'number') {
    const unit = (s.unit && s.unit in UNIT_SECONDS ? s.unit : 'hours') as IntervalUnit;
    return s.value > 0 ? { value: s.value, unit } : null;
  }
  const secs = Number((s.expression ?? '').trim() || NaN);
  if (!(secs > 0)) return null;
  // Shown in the largest unit that divides it.
  for (const unit of ['days', 'hours', 'minutes'] as IntervalUnit[])
    if (secs % UNIT_SECONDS[unit] === 0) return { value: secs / UNIT_SECONDS[unit], unit };
  return { value: secs, unit: 'seconds' };
}

const WEEKDAYS = ['domingo', 'segunda-feira', 'terça-feira', 'quarta-feira', 'quinta-feira', 'sexta-feira', 'sábado'];
const WEEKDAY_PLURAL = ['domingos', 'segundas', 'terças', 'quartas', 'quintas', 'sextas', 'sábados'];
const num = (f: string) => (/^\d{1,2}$/.test(f) ? Number(f) : null);

function joinPt(items: string[]) {
  return items.length < 2 ? items.join('') : `${items.slice(0, -1).join(', ')} e ${items[items.length - 1]}`;
}

/** Common cron shapes in words; null for anything else. */
function cronWords(expression: string): string | null {
  const f = expression.trim().split(/\s+/);
  if (f.length !== 5) return null;
  const [min, hour, dom, mon, dow] = f;
  const m = num(min);
  const h = num(hour);
  const step = (x: string) => /^\*\/(\d+)$/.exec(x)?.[1];
  const daily = dom === '*' && mon === '*';
  if (daily && dow === '*') {
    if (min === '*' && hour === '*') return 'A cada minuto';
    if (step(min) && hour === '*') return every(Number(step(min)), 'minutes');
    if (m !== null && hour === '*') return m === 0 ? 'A cada hora' : `A cada hora, aos ${m} minutos`;
    if (m !== null && step(hour)) return every(Number(step(hour)), 'hours') + (m ? `, aos ${m} minutos` : '');
  }
  if (m === null || h === null || m > 59 || h > 23) return null;
  const at = `às ${pad(h)}:${pad(m)}`;
  if (daily && dow === '*') return `Todo dia ${at}`;
  if (daily && dow === '1-5') return `De segunda a sexta ${at}`;
  if (daily && /^[0-7](,[0-7])*$/.test(dow)) {
    const days = [...new Set(dow.split(',').map((d) => Number(d) % 7))].sort();
    if (days.length === 1) return `${days[0] === 0 || days[0] === 6 ? 'Todo' : 'Toda'} ${WEEKDAYS[days[0]]} ${at}`;
    return `Aos ${joinPt(days.map((d) => WEEKDAY_PLURAL[d]))} ${at}`;
  }
  if (mon === '*' && dow === '*' && num(dom) !== null) return `Todo dia ${num(dom)} do mês ${at}`;
  return null;
}

/** A task's schedule in words ("Todo dia às 04:00", "A cada 10 minutos", "Uma vez em 31/05/2024 14:00 (America/Sao_Paulo)"). */
export function scheduleInWords(s: TaskSchedule | null | undefined, viewerZone: string): string {
  if (!s) return 'Sem agendamento';
  const type = s.type || 'cron';
  const zone = (s.timezone ?? '').trim();
  if (type === 'interval') {
    const i = intervalOf(s);
    return i ? every(i.value, i.unit) : 'Intervalo inválido (não executa)';
  }
  if (type === 'once') {
    const at = (s.run_at || s.expression || '').trim();
    if (!at) return 'Uma vez, sem data (não executa)';
    const hasOffset = /(Z|[+-]\d{2}:\d{2})$/.test(at);
    const shown = hasOffset ? `${wallText(at)} (${at.endsWith('Z') ? 'UTC' : at.slice(-6)})` : wallText(at) + (zone ? ` (${zone})` : '');
    return `Uma vez em ${shown}`;
  }
  if (type === 'cron') {
    const expr = (s.expression ?? '').trim();
    if (!expr) return 'Cron sem expressão (não executa)';
    const words = cronWords(expr) ?? `Cron ${expr}`;
    return zone && zone !== viewerZone ? `${words} (${zone})` : words;
  }
  return `Tipo de agendamento desconhecido: ${type} (não executa)`;
}

export const STATUS_LABEL: Record<string, { label: string; color: string }> = {
  pending: { label: 'Aguardando', color: 'gray' },
  running: { label: 'Em execução', color: 'blue' },
  success: { label: 'Sucesso', color: 'teal' },
  error: { label: 'Erro', color: 'red' },
};

// ---- Rights ------------------------------------------------------------------

const ADMIN_ONLY = new Set(['/run-script', '/update-dictionary']);
const OPERATE = new Set(['/stop-all', '/start-all', '/restart-all', '/exclusive-mode-on', '/exclusive-mode-off']);

/**
 * Why the user may not schedule (or change a task of) this action, or null.
 * Environment and service rights are the server's to decide.
 */
export function actionBlock(action: string, who: { isAdmin: boolean | undefined; operateServices: boolean }): string | null {
  if (who.isAdmin !== false) return null;
  if (ADMIN_ONLY.has(action)) return 'Somente administradores agendam esta ação';
  if (OPERATE.has(action) && !who.operateServices) return 'Seu grupo não tem o direito de operar os serviços desta topologia';
  return null;
}

// ---- The form ------------------------------------------------------------------

export interface TaskDraft {
  action: string;
  service: string;
  environment: string;
  destination: string;
  promotionType: 'both' | 'standard' | 'custom';
  runDefrag: boolean;
  scriptPath: string;
  files: File[];
  type: ScheduleType;
  /** datetime-local value: 2024-05-31T14:00 */
  runAt: string;
  intervalValue: number | '';
  intervalUnit: IntervalUnit;
  cron: string;
  timezone: string;
  active: boolean;
}

export function emptyDraft(zone: string, now: Date): TaskDraft {
  return {
    action: '',
    service: '',
    environment: '',
    destination: '',
    promotionType: 'both',
    runDefrag: false,
    scriptPath: '',
    files: [],
    type: 'cron',
    runAt: wallMinute(zone, new Date(now.getTime() + 60 * 60_000)),
    intervalValue: 10,
    intervalUnit: 'minutes',
    cron: '0 4 * * *',
    timezone: zone,
    active: true,
  };
}

const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

/** The form filled from a stored task. */
export function draftFromTask(t: ScheduledTask, zone: string, now: Date): TaskDraft {
  const d = emptyDraft(zone, now);
  const p = t.payload ?? {};
  const s = t.schedule ?? {};
  const dests = Array.isArray(p.destinations) ? p.destinations : [];
  const type = (s.type || 'cron') as ScheduleType;
  const interval = intervalOf(s);
  const at = (s.run_at || s.expression || '').trim();
  return {
    ...d,
    action: t.action,
    service: text(p.service),
    environment: text(p.environment ?? p.origin),
    destination: text(p.destination) || text(dests[0]),
    promotionType: (['both', 'standard', 'custom'].includes(text(p.promotion_type)) ? p.promotion_type : 'both') as TaskDraft['promotionType'],
    runDefrag: p.runDefrag === true || text(p.runDefrag).toLowerCase() === 'true',
    scriptPath: text(p.script_path),
    type: ['once', 'interval', 'cron'].includes(type) ? type : 'cron',
    runAt: type === 'once' && WALL.test(at) ? at.slice(0, 16).replace(' ', 'T') : d.runAt,
    intervalValue: interval?.value ?? d.intervalValue,
    intervalUnit: interval?.unit ?? d.intervalUnit,
    cron: type === 'cron' ? (s.expression ?? '') : d.cron,
    timezone: s.timezone || zone,
    active: t.active,
  };
}

export type DraftProblems = Partial<Record<'action' | 'service' | 'environment' | 'destination' | 'scriptPath' | 'files' | 'runAt' | 'interval' | 'cron' | 'timezone', string>>;

const extOf = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');

/** What keeps the form from being sent, per field, in the user's words. */
export function draftProblems(d: TaskDraft, action: SchedulableAction | undefined, opts: { storedFiles: number; now: Date }): DraftProblems {
  const p: DraftProblems = {};
  if (!action) {
    p.action = 'Escolha a ação.';
  } else {
    if (action.requires_service && !d.service) p.service = 'Escolha o serviço.';
    if (action.requires_environment && !d.environment) p.environment = 'Escolha o ambiente.';
    if (action.action === '/promote') {
      if (!d.destination) p.destination = 'Escolha o ambiente de destino.';
      else if (d.destination === d.environment) p.destination = 'O destino deve ser diferente da origem.';
    }
    if (action.requires_script_path && !d.scriptPath.trim()) p.scriptPath = 'Informe o caminho do script.';
    if (action.requires_files) {
      const allowed = action.file_extensions ?? [];
      const wrong = d.files.filter((f) => !allowed.includes(extOf(f.name))).map((f) => f.name);
      if (wrong.length) p.files = `Extensão não permitida: ${wrong.join(', ')}. Use ${allowed.map((e) => '.' + e).join(', ')}.`;
      else if (!d.files.length && !opts.storedFiles) p.files = 'Anexe ao menos um arquivo.';
    }
  }
  if (!d.timezone.trim()) p.timezone = 'Escolha o fuso horário.';
  if (d.type === 'once') {
    if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(d.runAt)) p.runAt = 'Informe a data e a hora.';
    else if (d.runAt < (nowIn(d.timezone, opts.now) ?? '')) p.runAt = 'Esse horário já passou; a tarefa nunca seria executada.';
  } else if (d.type === 'interval') {
    if (d.intervalValue === '' || !(d.intervalValue > 0) || !Number.isInteger(d.intervalValue)) p.interval = 'Informe um número inteiro maior que zero.';
  } else {
    const fields = d.cron.trim().split(/\s+/).filter(Boolean);
    if (!fields.length) p.cron = 'Informe a expressão cron.';
    else if (fields.length !== 5) p.cron = 'A expressão tem cinco campos: minuto, hora, dia do mês, mês e dia da semana.';
  }
  return p;
}

const MANAGED = ['service', 'environment', 'origin', 'origin_tenant', 'destination', 'destinations', 'destination_tenant', 'promotion_type', 'runDefrag', 'script_path'];

/**
 * What create and change send. A change of the same action keeps payload keys
 * the form does not show; promotions name one destination (the clock uses only the first).
 */
export function toSubmission(d: TaskDraft, action: SchedulableAction, topology: string, original?: ScheduledTask): TaskSubmission {
  const payload: Record<string, unknown> = {};
  if (original && original.action === d.action)
    for (const [k, v] of Object.entries(original.payload ?? {})) if (!MANAGED.includes(k)) payload[k] = v;
  if (action.requires_service) payload.service = d.service;
  if (action.action === '/promote') {
    Object.assign(payload, {
      origin_tenant: topology,
      origin: d.environment,
      destination_tenant: topology,
      destination: d.destination,
      promotion_type: d.promotionType,
    });
  } else if (action.requires_environment) {
    payload.environment = d.environment;
  }
  if (action.action === '/apply-patch') payload.runDefrag = d.runDefrag;
  if (action.requires_script_path) payload.script_path = d.scriptPath.trim();
  const schedule: TaskSchedule =
    d.type === 'once'
      ? { type: 'once', run_at: `${d.runAt}:00`, timezone: d.timezone }
      : d.type === 'interval'
        ? { type: 'interval', value: Number(d.intervalValue), unit: d.intervalUnit }
        : { type: 'cron', expression: d.cron.trim().replace(/\s+/g, ' '), timezone: d.timezone };
  return { topology, action: d.action, payload, schedule, active: d.active, files: action.requires_files ? d.files : [] };
}
