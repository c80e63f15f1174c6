import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, firstPage, openBrowser, shot, signIn, URL } from './harness.ts';

const GROUP = 'e2eview';
const USER = 'e2e.consulta';
const PASSWORD = 'Consulta-e2e-1';
const SEEN = '9904';

interface Topology {
  id: string;
  name: string;
  services?: string[];
}

describe('a non-administrator', () => {
  let ctx: BrowserContext;
  let page: Page;
  let seen: Topology;
  let hidden: Topology;
  before(async () => {
    const { body } = await api<Topology[]>('GET', '/configs');
    hidden = body.find((t) => t.services?.length)!;
    assert.ok(hidden, 'a topology with services');
    await api('DELETE', `/configs/${SEEN}`);
    seen = { id: SEEN, name: 'Consulta E2E', services: hidden.services!.slice(0, 1) };
    assert.equal((await api('POST', '/configs', seen)).status, 201);
    await api('DELETE', `/users/${USER}`);
    await api('DELETE', `/groups/${GROUP}`);
    assert.equal((await api('POST', '/groups', { group_id: GROUP, name: 'Consulta E2E', active: 1 })).status, 201);
    assert.equal((await api('POST', '/users', { username: USER, password: PASSWORD, name: 'Consulta E2E', role: GROUP })).status, 201);
    // Right 01 (see) on one topology, nothing else.
    const granted = await api('POST', '/topology_access', { topology_id: seen.id, group_id: GROUP, allow01: 1, allow02: 0, allow03: 0, allow04: 0, allow05: 0 });
    assert.equal(granted.status, 200, JSON.stringify(granted.body));
    ctx = await openBrowser();
    page = await firstPage(ctx);
    await signIn(page, USER, PASSWORD);
  });
  after(async () => {
    await ctx?.close();
    const tasks = await api<{ id: string }[]>('GET', `/scheduler/tasks?topology=${SEEN}`);
    for (const t of tasks.body ?? []) await api('DELETE', `/scheduler/tasks/${t.id}`);
    await api('DELETE', `/configs/${SEEN}`);
    await api('DELETE', `/delete-topology/${SEEN}`);
    await api('DELETE', `/users/${USER}`);
    await api('DELETE', `/groups/${GROUP}`);
  });

  it('sees only the topology it may see, and its service buttons disabled with the reason', async () => {
    const panel = page.locator(`[data-topology="${seen.id}"]`);
    await panel.waitFor();
    assert.equal(await page.locator(`[data-topology="${hidden.id}"]`).count(), 0, `${hidden.name} is listed`);
    await panel.getByTestId('operate-blocked').waitFor();
    const service = seen.services![0];
    for (const verb of ['Iniciar', 'Parar', 'Reiniciar'])
      assert.equal(await panel.getByRole('button', { name: `${verb} ${service}`, exact: true }).isDisabled(), true, verb);
    await panel.getByRole('button', { name: 'Ações', exact: true }).click();
    for (const item of ['Iniciar todos', 'Parar todos', 'Reiniciar todos'])
      assert.equal(await page.getByRole('menuitem', { name: item, exact: true }).isDisabled(), true, item);
    assert.equal(await page.getByRole('menuitem', { name: 'Editar cadastro' }).count(), 0);
    await page.keyboard.press('Escape');
    await shot(page, 'rights-read-only');
  });

  it('is offered no administrator screen or action', async () => {
    assert.equal(await page.getByRole('link', { name: /Usuários e permissões/ }).count(), 0);
    await page.goto(URL + '/#/configuracao');
    await page.getByRole('heading', { name: 'Configuração', level: 1 }).waitFor();
    await page.getByText('Somente administradores alteram o cadastro').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Nova topologia' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Excluir topologia' }).count(), 0);
  });

  it('has no support section', async () => {
    assert.equal(await page.getByRole('link', { name: /Suporte/ }).count(), 0);
    // Not even by its address: a section the user does not have is no section.
    await page.goto(URL + '/#/suporte');
    await page.getByRole('heading', { name: 'Página não encontrada' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Suporte' }).count(), 0);
  });

  it('may not schedule nor change what it may not do, and is told why', async () => {
    const form = new FormData();
    form.append('topology', SEEN);
    form.append('action', '/stop-all');
    form.append('schedule', JSON.stringify({ type: 'cron', expression: '0 4 * * *' }));
    form.append('active', 'false');
    const made = await api<{ id: string }>('POST', '/scheduler/tasks', form);
    assert.equal(made.status, 201);
    await page.goto(`${URL}/#/agendamentos?tenant=${SEEN}`);
    const row = page.locator(`tr[data-task="${made.body.id}"]`);
    await row.getByText('Seu grupo não tem o direito de operar os serviços desta topologia').waitFor();
    assert.equal(await row.getByRole('switch').isDisabled(), true);
    assert.equal(await row.getByRole('button', { name: /^Excluir/ }).count(), 0);

    await page.getByRole('button', { name: 'Novo agendamento' }).click();
    await page.getByRole('dialog').getByRole('textbox', { name: 'Ação', exact: true }).click();
    for (const [option, disabled] of [
      ['Execução de Script — somente administradores agendam esta ação', 'true'],
      ['Parar Todos os Serviços — seu grupo não tem o direito de operar os serviços desta topologia', 'true'],
      ['Promover RPO', null],
    ] as const)
      assert.equal(await page.getByRole('option', { name: option, exact: true }).getAttribute('data-combobox-disabled'), disabled, option);
    await shot(page, 'rights-scheduler');
    await page.keyboard.press('Escape');
  });
});
