import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

const ID = '9901';
const NAME = 'Topologia E2E';

describe('topology editor', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    await api('DELETE', `/configs/${ID}`);
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    await api('DELETE', `/configs/${ID}`);
    await ctx?.close();
  });

  it('creates a topology and edits its lists', async () => {
    await page.goto(URL + '/#/configuracao');
    await page.getByRole('button', { name: 'Nova topologia' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Nova topologia' });
    await dialog.getByLabel('Nome').fill(NAME);
    await dialog.getByLabel('Identificador').fill(ID);
    await dialog.getByRole('button', { name: 'Criar topologia' }).click();
    await page.getByRole('heading', { name: NAME }).waitFor();

    await page.getByRole('tab', { name: 'Serviços' }).click();
    await page.locator('input[aria-label="Adicionar em Serviços"]').fill('e2e_service');
    await page.getByRole('button', { name: 'Adicionar' }).first().click();
    await page.locator('[data-sortable-item="e2e_service"]').waitFor();

    await page.getByRole('tab', { name: 'INI e ambientes' }).click();
    await page.locator('input[aria-label="Adicionar em Ambientes"]').fill('E2EENV');
    await page.locator('input[aria-label="Adicionar em Ambientes"]').press('Enter');
    await page.getByText('E2EENV', { exact: true }).waitFor();
    await shot(page, 'config-lists');

    const { body } = await api<Record<string, unknown>>('GET', `/configs/${ID}`);
    assert.deepEqual(body.services, ['e2e_service']);
    assert.deepEqual(body.environments, ['E2EENV']);
  });

  it('stores the git token without ever showing it', async () => {
    await page.getByRole('tab', { name: 'Compilador e Git' }).click();
    const state = page.getByTestId('git-token-state');
    assert.equal(await state.innerText(), 'Não configurado');
    await page.getByLabel('Novo token').fill('ghp_e2e_secret');
    await page.getByRole('button', { name: 'Salvar token' }).click();
    await page.getByTestId('git-token-state').getByText('Configurado', { exact: true }).waitFor();
    assert.equal(await page.getByLabel('Novo token').inputValue(), '');
    await shot(page, 'config-git-token');
    const { body } = await api<Record<string, unknown>>('GET', `/configs/${ID}`);
    assert.equal(body.git_has_token, true);
    assert.equal('git_access_token' in body, false);
  });

  it('reorders the topologies by dragging', async () => {
    await page.goto(URL + `/#/configuracao?id=${ID}`);
    const first = page.locator('[data-sortable-item]').first();
    const mine = page.locator(`[data-sortable-item="${ID}"]`);
    await mine.waitFor();
    const from = await mine.locator('[data-grip]').boundingBox();
    const to = await first.boundingBox();
    assert.ok(from && to);
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, to.y + 2, { steps: 12 });
    await page.mouse.up();
    await page.getByText('Nova ordem das topologias salva.').waitFor();
    const { body } = await api<{ id: string }[]>('GET', '/configs');
    assert.equal(body[0].id, ID);
    await shot(page, 'config-reordered');
  });

  it('deletes the topology after confirmation', async () => {
    await page.getByRole('tab', { name: 'Geral' }).click();
    await page.getByRole('button', { name: 'Excluir topologia' }).click();
    const dialog = page.getByRole('dialog', { name: 'Excluir topologia' });
    const field = dialog.getByLabel(/Para confirmar, digite/);
    await field.waitFor();
    // Focus goes into the dialog, to the name field; the delete stays locked until the name is typed.
    await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') !== null);
    const remove = dialog.getByRole('button', { name: 'Excluir', exact: true });
    for (const typed of ['', NAME.slice(0, -1), NAME + ' 2']) {
      await field.fill(typed);
      assert.equal(await remove.isDisabled(), true, `unlocked by "${typed}"`);
    }
    await field.fill(NAME);
    const asked: string[] = [];
    const onRequest = (r: { url(): string; method(): string }) => {
      if (r.method() === 'GET' && new globalThis.URL(r.url()).pathname === `/configs/${ID}`) asked.push(r.url());
    };
    page.on('request', onRequest);
    await remove.click();
    // The application's sentence, the server's text as its detail.
    await page.getByText('Topologia excluída', { exact: true }).waitFor();
    await page.getByText('Servidor: Topology deleted successfully').waitFor();
    await page.waitForLoadState('networkidle');
    page.off('request', onRequest);
    assert.deepEqual(asked, [], 'the deleted topology was asked for again');
    const r = await api('GET', `/configs/${ID}`);
    assert.equal(r.status, 404);
  });
});
