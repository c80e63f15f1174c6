import { describe, expect, it } from 'vitest';
import type { SchedulableAction, ScheduledTask, TaskSchedule } from '../api/endpoints';
import { actionBlock, draftFromTask, draftProblems, emptyDraft, scheduleInWords, toSubmission, wallMinute, type TaskDraft } from './schedule';

const SP = 'America/Sao_Paulo';

describe('schedule in words', () => {
  it.each<[TaskSchedule | null, string]>([
    [{ type: 'cron', expression: '0 4 * * *', timezone: SP }, 'Todo dia às 04:00'],
    [{ type: '', expression: '30 23  * * *' }, 'Todo dia às 23:30'],
    [{ type: 'cron', expression: '*/10 * * * *', timezone: SP }, 'A cada 10 minutos'],
    [{ type: 'cron', expression: '* * * * *' }, 'A cada minuto'],
    [{ type: 'cron', expression: '15 * * * *' }, 'A cada hora, aos 15 minutos'],
    [{ type: 'cron', expression: '0 */6 * * *' }, 'A cada 6 horas'],
    [{ type: 'cron', expression: '0 4 * * 1-5' }, 'De segunda a sexta às 04:00'],
    [{ type: 'cron', expression: '0 22 * * 5' }, 'Toda sexta-feira às 22:00'],
    [{ type: 'cron', expression: '0 22 * * 0' }, 'Todo domingo às 22:00'],
    [{ type: 'cron', expression: '0 6 * * 1,3,7' }, 'Aos domingos, segundas e quartas às 06:00'],
    [{ type: 'cron', expression: '0 1 15 * *' }, 'Todo dia 15 do mês às 01:00'],
    [{ type: 'cron', expression: '5 4 1 1 *' }, 'Cron 5 4 1 1 *'],
    // A zone other than the viewer's is named.
    [{ type: 'cron', expression: '0 4 * * *', timezone: 'Europe/Lisbon' }, 'Todo dia às 04:00 (Europe/Lisbon)'],
    [{ type: 'cron', expression: ' ' }, 'Cron sem expressão (não executa)'],
    [{ type: 'interval', value: 10, unit: 'minutes' }, 'A cada 10 minutos'],
    [{ type: 'interval', value: 1, unit: 'days' }, 'A cada dia'],
    // No unit counts as hours; a value that is not a number falls back to the expression in seconds.
    [{ type: 'interval', value: 2 }, 'A cada 2 horas'],
    [{ type: 'interval', value: '5', expression: '300' }, 'A cada 5 minutos'],
    [{ type: 'interval', expression: '90' }, 'A cada 90 segundos'],
    [{ type: 'interval', value: 0, unit: 'minutes' }, 'Intervalo inválido (não executa)'],
    [{ type: 'once', run_at: '2024-05-31 14:00', timezone: SP }, 'Uma vez em 31/05/2024 14:00 (America/Sao_Paulo)'],
    [{ type: 'once', run_at: '', expression: '2024-05-31T14:00:00' }, 'Uma vez em 31/05/2024 14:00'],
    // An explicit offset wins over the task's zone, as on the server.
    [{ type: 'once', run_at: '2024-05-31T14:00:00Z', timezone: SP }, 'Uma vez em 31/05/2024 14:00 (UTC)'],
    [{ type: 'weekly', expression: '0 4 * * *' }, 'Tipo de agendamento desconhecido: weekly (não executa)'],
    [null, 'Sem agendamento'],
  ])('%j → %s', (s, want) => {
    expect(scheduleInWords(s, SP)).toBe(want);
  });
});

const action = (a: Partial<SchedulableAction> & { action: string }): SchedulableAction => ({
  label: a.action,
  requires_service: false,
  requires_environment: false,
  requires_files: false,
  ...a,
});
const PROMOTE = action({ action: '/promote', requires_environment: true });
const PATCH = action({ action: '/apply-patch', requires_environment: true, requires_files: true, file_extensions: ['ptm', 'pak', 'upd'] });
const RESTART = action({ action: '/restart-service', requires_service: true });
const SCRIPT = action({ action: '/run-script', requires_script_path: true });
const NOW = new Date('2024-05-31T17:20:30Z'); // 14:20 in São Paulo
const draft = (d: Partial<TaskDraft>): TaskDraft => ({ ...emptyDraft(SP, NOW), ...d });
const file = (name: string) => new File(['x'], name);

describe('form', () => {
  it('reads wall minutes in the chosen zone', () => {
    expect(wallMinute(SP, NOW)).toBe('2024-05-31T14:20');
    expect(wallMinute('Asia/Tokyo', NOW)).toBe('2024-06-01T02:20');
  });

  it.each<[string, TaskDraft, SchedulableAction | undefined, number, Record<string, string>]>([
    ['no action', draft({}), undefined, 0, { action: 'Escolha a ação.' }],
    ['service missing', draft({ action: '/restart-service' }), RESTART, 0, { service: 'Escolha o serviço.' }],
    [
      'promotion into its own origin',
      draft({ action: '/promote', environment: 'HOMOLOG', destination: 'HOMOLOG' }),
      PROMOTE,
      0,
      { destination: 'O destino deve ser diferente da origem.' },
    ],
    ['script path blank', draft({ action: '/run-script', scriptPath: '  ' }), SCRIPT, 0, { scriptPath: 'Informe o caminho do script.' }],
    ['patch without files', draft({ action: '/apply-patch', environment: 'E' }), PATCH, 0, { files: 'Anexe ao menos um arquivo.' }],
    ['patch keeps its stored files', draft({ action: '/apply-patch', environment: 'E' }), PATCH, 2, {}],
    [
      'patch with a wrong extension (upper case passes)',
      draft({ action: '/apply-patch', environment: 'E', files: [file('A.PTM'), file('notes.txt')] }),
      PATCH,
      0,
      { files: 'Extensão não permitida: notes.txt. Use .ptm, .pak, .upd.' },
    ],
    ['once in the current minute is fine', draft({ action: '/stop-all', type: 'once', runAt: '2024-05-31T14:20' }), action({ action: '/stop-all' }), 0, {}],
    [
      'once a minute ago',
      draft({ action: '/stop-all', type: 'once', runAt: '2024-05-31T14:19' }),
      action({ action: '/stop-all' }),
      0,
      { runAt: 'Esse horário já passou; a tarefa nunca seria executada.' },
    ],
    ['once in a zone the browser does not know', draft({ action: '/stop-all', type: 'once', runAt: '2000-01-01T00:00', timezone: 'Mars/Olympus' }), action({ action: '/stop-all' }), 0, {}],
    ['interval of zero', draft({ action: '/stop-all', type: 'interval', intervalValue: 0 }), action({ action: '/stop-all' }), 0, { interval: 'Informe um número inteiro maior que zero.' }],
    [
      'cron with six fields',
      draft({ action: '/stop-all', type: 'cron', cron: '0 0 4 * * *' }),
      action({ action: '/stop-all' }),
      0,
      { cron: 'A expressão tem cinco campos: minuto, hora, dia do mês, mês e dia da semana.' },
    ],
  ])('problems: %s', (_, d, a, stored, want) => {
    expect(draftProblems(d, a, { storedFiles: stored, now: NOW })).toEqual(want);
  });

  it('builds what each action needs and the schedule of each kind', () => {
    const promote = toSubmission(
      draft({ action: '/promote', environment: 'HOMOLOG', destination: 'TESTE', promotionType: 'custom', type: 'once', runAt: '2024-06-01T03:00' }),
      PROMOTE,
      'hml',
    );
    expect(promote).toEqual({
      topology: 'hml',
      action: '/promote',
      payload: { origin_tenant: 'hml', origin: 'HOMOLOG', destination_tenant: 'hml', destination: 'TESTE', promotion_type: 'custom' },
      schedule: { type: 'once', run_at: '2024-06-01T03:00:00', timezone: SP },
      active: true,
      files: [],
    });
    const f = file('x.ptm');
    const patch = toSubmission(draft({ action: '/apply-patch', environment: 'E', files: [f], type: 'interval', intervalValue: 2, intervalUnit: 'hours', active: false }), PATCH, 'hml');
    expect(patch.payload).toEqual({ environment: 'E', runDefrag: false });
    expect(patch.schedule).toEqual({ type: 'interval', value: 2, unit: 'hours' });
    expect(patch.files).toEqual([f]);
    expect(patch.active).toBe(false);
    const cron = toSubmission(draft({ action: '/restart-service', service: 'svc', cron: ' 0  4 * * 1-5 ' }), RESTART, 'prod');
    expect(cron.payload).toEqual({ service: 'svc' });
    expect(cron.schedule).toEqual({ type: 'cron', expression: '0 4 * * 1-5', timezone: SP });
  });

  it('edits a stored task: the form reads it back and keeps payload keys it does not show', () => {
    const stored: ScheduledTask = {
      id: 't1',
      topology: 'hml',
      user: 'ana',
      action: '/promote',
      payload: { origin: 'HOMOLOG', destinations: ['TESTE', 'TREINAMENTO'], promotion_type: 'standard', note: 'fechamento' },
      schedule: { type: 'interval', value: '5', expression: '600' },
      files: null,
      active: false,
      status: 'success',
      last_run: null,
      last_error: null,
      created_at: '',
      updated_at: '',
    };
    const d = draftFromTask(stored, SP, NOW);
    expect(d).toMatchObject({ environment: 'HOMOLOG', destination: 'TESTE', promotionType: 'standard', type: 'interval', intervalValue: 10, intervalUnit: 'minutes', active: false });
    const sent = toSubmission(d, PROMOTE, 'hml', stored);
    expect(sent.payload).toEqual({ note: 'fechamento', origin_tenant: 'hml', origin: 'HOMOLOG', destination_tenant: 'hml', destination: 'TESTE', promotion_type: 'standard' });
    // Another action starts from an empty payload.
    expect(toSubmission({ ...d, action: '/restart-service', service: 's' }, RESTART, 'hml', stored).payload).toEqual({ service: 's' });
    const once = draftFromTask({ ...stored, schedule: { type: 'once', run_at: '2024-05-31 14:00', timezone: 'Europe/Lisbon' } }, SP, NOW);
    expect(once).toMatchObject({ type: 'once', runAt: '2024-05-31T14:00', timezone: 'Europe/Lisbon' });
  });
});

describe('rights', () => {
  it.each<[string, boolean | undefined, boolean, string | null]>([
    ['/run-script', true, false, null],
    ['/run-script', false, true, 'Somente administradores agendam esta ação'],
    ['/update-dictionary', false, true, 'Somente administradores agendam esta ação'],
    ['/stop-all', false, false, 'Seu grupo não tem o direito de operar os serviços desta topologia'],
    ['/exclusive-mode-on', false, true, null],
    // Service and environment rights are the server's to decide.
    ['/restart-service', false, false, null],
    ['/promote', false, false, null],
    // Not known yet: the server answers.
    ['/run-script', undefined, false, null],
  ])('%s admin=%s operate=%s', (a, isAdmin, operateServices, want) => {
    expect(actionBlock(a, { isAdmin, operateServices })).toBe(want);
  });
});
