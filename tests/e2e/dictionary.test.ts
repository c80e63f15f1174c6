import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, DEMO, openSignedIn, shot, URL } from './harness.ts';

async function choose(page: Page, label: string, option: string) {
  await page.getByRole('textbox', { name: label, exact: true }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

interface LogRow {
  id: number;
  action: string | null;
  result: string | null;
  log_result: string | null;
}

describe('dictionary update', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    await ctx?.close();
  });

  it('runs UPDDISTR with the sample files, follows the console to its end and gives systemload back', async () => {
    const systemload = join(DEMO, 'protheus', 'protheus_data', 'systemload');
    const before = readdirSync(systemload).sort();

    await page.goto(URL + '/#/dicionario');
    await choose(page, 'Topologia', 'Produção (prod)');
    await choose(page, 'Ambiente', 'PRODUCAO');
    await page.getByRole('textbox', { name: 'Usuário', exact: true }).fill('admin');
    await page.locator('input[type=password]').fill('Upd-Senha-123');
    await page.getByLabel('Empresas').fill('01,02');
    // The options come with UPDDISTR's defaults.
    assert.equal(await page.getByLabel('Localização').inputValue(), 'BRA');
    assert.equal(await page.getByLabel('Log de erros críticos').isChecked(), true);
    assert.equal(await page.getByLabel('Simulação (não grava alterações)').isChecked(), false);
    await page
      .locator('input[type=file]')
      .setInputFiles([join(DEMO, 'samples', 'dicionario', 'sdfbra.txt'), join(DEMO, 'samples', 'dicionario', 'sxsbra.sdf')]);
    await shot(page, 'form');
    await page.getByRole('button', { name: 'Atualizar dicionário' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Atualizar' }).click();

    const console = page.getByLabel('Console da atualização de dicionário');
    await console.getByText('Início de preparação de atualização de dicionário...').waitFor({ timeout: 30_000 });
    await console.getByText('Atualização de dicionário concluída com sucesso!').waitFor({ timeout: 60_000 });
    await page.getByText('Dicionário atualizado', { exact: true }).waitFor();
    // The end message comes after the restore of systemload.
    await console.getByText('Systemload restaurado.').waitFor();
    await shot(page, 'finished');

    assert.deepEqual(readdirSync(systemload).sort(), before);
    assert.equal(existsSync(join(systemload, 'upddistr_param.json')), false);
    const logs = await api<{ logs: LogRow[] }>('GET', '/logs?page=1&per_page=5&action=UPDDISTR');
    const row = logs.body.logs[0];
    assert.equal(row.result, 'Success');
    assert.equal(row.log_result, 'Dicionário atualizado com sucesso. 2 arquivo(s) aplicado(s).');
  });
});
