import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

const NEW_ENV = 'E2ENOVO';

/** The demo's second topology with an environment whose repository exists. */
async function pick() {
  const { body } = await api<{ id: string; environments?: string[] }[]>('GET', '/configs');
  for (const t of body) {
    for (const e of t.environments ?? []) {
      const s = await api<{ status: string; details: string }>('GET', `/get-environment-status/${t.id}/${e}`);
      if (s.body.status === '0') return { topology: t.id, env: e };
    }
  }
  return null;
}

describe('environments', () => {
  let target: { topology: string; env: string } | null = null;
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    target = await pick();
    assert.ok(target, 'an environment with status 0 in the demo installation');
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    if (target) {
      await api('POST', `/set-environment-status/${target.topology}/${target.env}/0`);
      await api('POST', '/remove-environment', { tenantId: target.topology, environment: NEW_ENV });
    }
    await ctx?.close();
  });

  it('marks an environment read-only after confirmation and back', async () => {
    const { topology, env } = target!;
    await page.goto(URL + `/#/ambientes?tenant=${topology}&env=${env}`);
    await page.getByText('Disponível', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Situação' }).click();
    await page.getByRole('menuitem', { name: 'Somente leitura' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Aplicar' }).click();
    await page.getByText('Somente leitura', { exact: true }).first().waitFor();
    await shot(page, 'environment-read-only');
    const s = await api<{ status: string }>('GET', `/get-environment-status/${topology}/${env}`);
    assert.equal(s.body.status, '2');

    await page.getByRole('button', { name: 'Situação' }).click();
    await page.getByRole('menuitem', { name: 'Disponível' }).click();
    // The closing menu may still show its own "Disponível" item for a moment.
    await page.getByText('Disponível', { exact: true }).first().waitFor();
    let status = '';
    for (let i = 0; i < 50 && status !== '0'; i++) {
      status = (await api<{ status: string }>('GET', `/get-environment-status/${topology}/${env}`)).body.status;
      if (status !== '0') await page.waitForTimeout(100);
    }
    assert.equal(status, '0');
  });

  it('creates an environment from another and removes it', async () => {
    const { topology, env } = target!;
    await page.getByRole('button', { name: 'Novo ambiente' }).click();
    const dialog = page.getByRole('dialog', { name: 'Novo ambiente' });
    await dialog.getByRole('textbox', { name: 'Copiar de' }).click();
    await page.getByRole('option', { name: env, exact: true }).click();
    await dialog.getByLabel('Nome do novo ambiente').fill(NEW_ENV);
    await dialog.getByRole('button', { name: 'Criar ambiente' }).click();
    await page.getByRole('heading', { name: NEW_ENV }).waitFor({ timeout: 60_000 });
    await shot(page, 'environment-created');
    let cfg = await api<{ environments: string[] }>('GET', `/configs/${topology}`);
    assert.ok(cfg.body.environments.includes(NEW_ENV));

    await page.getByRole('button', { name: 'Remover', exact: true }).click();
    const confirm = page.getByRole('dialog');
    await confirm.getByLabel(/Para confirmar, digite/).fill(NEW_ENV);
    await confirm.getByRole('button', { name: 'Remover ambiente' }).click();
    await page.getByText(`Ambiente ${NEW_ENV} removido.`).waitFor({ timeout: 60_000 });
    await page.getByText(`Servidor: Environment '${NEW_ENV}' successfully removed`).waitFor();
    cfg = await api<{ environments: string[] }>('GET', `/configs/${topology}`);
    assert.ok(!cfg.body.environments.includes(NEW_ENV));
  });
});
