import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

interface Task {
  id: string;
  action: string;
  active: boolean;
  status: string;
  payload: Record<string, unknown>;
  schedule: Record<string, unknown>;
}

// The homologation topology: no always-on services, so its exclusive flag touches nothing else.
const TOPOLOGY = 'hml';
const SERVICE = 'totvs_hml';

async function choose(page: Page, label: string, option: string) {
  await page.getByRole('dialog').getByRole('textbox', { name: label, exact: true }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

async function tasks() {
  const r = await api<Task[]>('GET', `/scheduler/tasks?topology=${TOPOLOGY}`);
  assert.equal(r.status, 200);
  return r.body;
}

/**
 * Switches the flag off the way the clock does: the exclusive-mode route
 * refuses a topology without exclusive services. An interval task that never
 * ran is due at the next pass.
 */
async function exclusiveOffByTask() {
  const form = new FormData();
  form.append('topology', TOPOLOGY);
  form.append('action', '/exclusive-mode-off');
  form.append('schedule', JSON.stringify({ type: 'interval', value: 1, unit: 'days' }));
  const made = await api<Task>('POST', '/scheduler/tasks', form);
  assert.equal(made.status, 201);
  let status = '';
  for (let i = 0; i < 100 && status !== 'success'; i++) {
    await new Promise((ok) => setTimeout(ok, 300));
    status = (await api<Task>('GET', `/scheduler/tasks/${made.body.id}`)).body.status;
  }
  await api('DELETE', `/scheduler/tasks/${made.body.id}`);
  assert.equal(status, 'success');
}

async function exclusiveOn() {
  return (await api<{ exclusive_mode: boolean }>('GET', `/exclusive-mode/${TOPOLOGY}`)).body.exclusive_mode;
}

describe('scheduler', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
    for (const t of await tasks()) await api('DELETE', `/scheduler/tasks/${t.id}`);
  });
  after(async () => {
    for (const t of await tasks()) await api('DELETE', `/scheduler/tasks/${t.id}`);
    if (await exclusiveOn()) await exclusiveOffByTask();
    await ctx?.close();
  });

  const row = (id: string) => page.locator(`tr[data-task="${id}"]`);

  it('schedules a cron task after the server has read its expression, and lists its next activations', async () => {
    await page.goto(`${URL}/#/agendamentos?tenant=${TOPOLOGY}`);
    await page.getByRole('heading', { name: 'Agendamentos' }).waitFor();
    await page.getByText('Nenhum agendamento nesta topologia').waitFor();
    await page.getByRole('button', { name: 'Novo agendamento' }).click();
    const form = page.getByRole('dialog', { name: 'Novo agendamento' });
    // Nothing chosen yet: the form says what is missing and sends nothing.
    await form.getByRole('button', { name: 'Agendar' }).click();
    await form.getByText('Escolha a ação.').waitFor();
    await choose(page, 'Ação', 'Ativar Modo Exclusivo');

    const cron = form.getByRole('textbox', { name: 'Expressão cron' });
    await cron.fill('61 4 * * *');
    // The server's parser answers under the field.
    await form.getByText(/^Expressão inválida: .+/).waitFor();
    await shot(page, 'cron-error');
    await cron.fill('0 4 * * *');
    const preview = form.getByRole('list', { name: 'Próximas execuções da expressão' });
    await preview.getByRole('listitem').nth(4).waitFor();
    for (const item of await preview.getByRole('listitem').allTextContents()) assert.match(item, /^\d{2}\/\d{2}\/\d{4} 04:00$/);
    await shot(page, 'cron-form');
    await form.getByRole('button', { name: 'Agendar' }).click();
    await form.waitFor({ state: 'hidden' });

    const [task] = await tasks();
    assert.equal(task.action, '/exclusive-mode-on');
    assert.equal(task.schedule.type, 'cron');
    assert.equal(task.schedule.expression, '0 4 * * *');
    assert.ok(task.schedule.timezone, 'the browser zone is sent');
    await row(task.id).getByText('Todo dia às 04:00').waitFor();
    const next = row(task.id).getByRole('list', { name: `Próximas execuções de ${task.id}` }).getByRole('listitem');
    await next.nth(2).waitFor();
    assert.equal(await next.count(), 3);
    await row(task.id).getByText('Aguardando').waitFor();
    await shot(page, 'cron-listed');
  });

  it('creates, switches off and on, edits and deletes an interval task of a service', async () => {
    await page.getByRole('button', { name: 'Novo agendamento' }).click();
    const form = page.getByRole('dialog', { name: 'Novo agendamento' });
    await choose(page, 'Ação', 'Iniciar Serviço');
    await form.getByRole('button', { name: 'Agendar' }).click();
    await form.getByText('Escolha o serviço.').waitFor();
    await choose(page, 'Serviço', SERVICE);
    await form.getByText('Intervalo', { exact: true }).click();
    await form.getByRole('textbox', { name: 'A cada' }).fill('10');
    await choose(page, 'Unidade', 'minutos');
    await form.getByRole('button', { name: 'Agendar' }).click();
    await form.waitFor({ state: 'hidden' });

    const task = (await tasks()).find((t) => t.action === '/start-service')!;
    assert.deepEqual(task.payload, { service: SERVICE });
    assert.deepEqual(task.schedule, { type: 'interval', value: 10, unit: 'minutes' });
    const r = row(task.id);
    await r.getByText('A cada 10 minutos').waitFor();
    await r.getByText(`Serviço ${SERVICE}`).waitFor();

    const active = r.getByRole('switch', { name: 'Ativo: Iniciar Serviço' });
    for (const want of [false, true]) {
      // The input itself is hidden under the drawn track.
      await r.locator('.mantine-Switch-track').click();
      await page.waitForFunction(
        ([id, w]) => {
          const el = document.querySelector<HTMLInputElement>(`tr[data-task="${id}"] input[role="switch"]`);
          return el?.checked === w && !el.disabled;
        },
        [task.id, want] as const,
      );
      assert.equal(await active.isChecked(), want);
      const stored = (await tasks()).find((t) => t.id === task.id)!;
      assert.equal(stored.active, want);
    }

    await r.getByRole('button', { name: 'Editar Iniciar Serviço' }).click();
    const edit = page.getByRole('dialog', { name: 'Editar agendamento' });
    const every = edit.getByRole('textbox', { name: 'A cada' });
    assert.equal(await every.inputValue(), '10');
    await every.fill('30');
    await shot(page, 'interval-edit');
    await edit.getByRole('button', { name: 'Salvar' }).click();
    await edit.waitFor({ state: 'hidden' });
    await r.getByText('A cada 30 minutos').waitFor();
    const changed = (await tasks()).find((t) => t.id === task.id)!;
    assert.deepEqual(changed.schedule, { type: 'interval', value: 30, unit: 'minutes' });
    assert.deepEqual(changed.payload, { service: SERVICE });

    await r.getByRole('button', { name: 'Excluir Iniciar Serviço' }).click();
    const ask = page.getByRole('dialog', { name: 'Excluir agendamento' });
    await ask.waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent === 'Cancelar');
    await shot(page, 'delete-confirm');
    await ask.getByRole('button', { name: 'Excluir', exact: true }).click();
    await r.waitFor({ state: 'detached' });
    assert.equal((await tasks()).some((t) => t.id === task.id), false);
  });

  it('runs a once-task set for the current minute and shows its success', async () => {
    assert.equal(await exclusiveOn(), false);
    // The task runs only within its own minute: start early in one.
    const seconds = await page.evaluate(() => new Date().getSeconds());
    if (seconds > 40) await page.waitForTimeout((61 - seconds) * 1000);
    await page.getByRole('button', { name: 'Novo agendamento' }).click();
    const form = page.getByRole('dialog', { name: 'Novo agendamento' });
    await choose(page, 'Ação', 'Ativar Modo Exclusivo');
    await form.getByText('Uma vez', { exact: true }).click();
    // A string, so that nothing the test compiler adds to functions reaches the page.
    const minute = await page.evaluate<string>(
      `(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0');
        return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + 'T' + p(d.getHours()) + ':' + p(d.getMinutes()); })()`,
    );
    await form.getByLabel('Data e hora').fill(minute);
    await form.getByRole('button', { name: 'Agendar' }).click();
    await form.waitFor({ state: 'hidden' });

    const task = (await tasks()).find((t) => t.schedule.type === 'once')!;
    assert.equal(task.schedule.run_at, `${minute}:00`);
    const r = row(task.id);
    await r.getByText(/^Uma vez em \d{2}\/\d{2}\/\d{4} \d{2}:\d{2}/).waitFor();
    // The clock passes every five seconds; the list follows it.
    await r.getByText('Sucesso', { exact: true }).waitFor({ timeout: 45_000 });
    await r.getByText(/^Última execução: /).waitFor();
    await shot(page, 'once-success');
    assert.equal(await exclusiveOn(), true);
    const done = (await tasks()).find((t) => t.id === task.id)!;
    assert.equal(done.status, 'success');
    // A once-task that ran is switched off.
    assert.equal(done.active, false);
    assert.equal(await r.getByRole('switch').isChecked(), false);

    await exclusiveOffByTask();
    assert.equal(await exclusiveOn(), false);
  });

  it('starts the server updater after asking', async () => {
    await page.goto(`${URL}/#/agendamentos?tenant=${TOPOLOGY}`);
    await page.getByRole('button', { name: 'Atualizar servidor' }).click();
    const ask = page.getByRole('dialog', { name: 'Atualizar servidor' });
    await page.waitForFunction(() => document.activeElement?.textContent === 'Cancelar');
    await ask.getByRole('button', { name: 'Atualizar', exact: true }).click();
    await page.getByText('Atualização do servidor iniciada.').waitFor();
    await page.getByText('Servidor: Update process started.').waitFor();
    await shot(page, 'update-started');
  });
});
