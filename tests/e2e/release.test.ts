import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, DEMO, openSignedIn, shot, URL } from './harness.ts';

async function choose(page: Page, label: string, option: string) {
  await page.getByRole('textbox', { name: label, exact: true }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

describe('release', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    await ctx?.close();
  });

  it('applies a sample patch and shows the new folder in the history', async () => {
    const before = await api<{ current_sourcepath: string }>('GET', '/history-sourcepath/hml/HOMOLOG');
    assert.equal(before.status, 200);
    assert.match(before.body.current_sourcepath, /homolog\/0002$/);

    await page.goto(URL + '/#/publicacao?aba=patch');
    await choose(page, 'Topologia', 'Homologação (hml)');
    await choose(page, 'Ambiente', 'HOMOLOG');
    await page.locator('input[type=file]').setInputFiles(join(DEMO, 'samples', 'atualizacao_fiscal.ptm'));
    await page.getByLabel('Desfragmentar o RPO após aplicar').check();
    await page.getByRole('button', { name: 'Aplicar patch' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Aplicar' }).click();
    await page.getByText('Patch aplicado', { exact: true }).waitFor({ timeout: 60_000 });
    const folder = await page.locator('code', { hasText: /homolog\/0003$/ }).first().textContent();
    assert.match(folder ?? '', /homolog\/0003$/);
    // The compiler's log and the action-log row the application wrote.
    await page.getByText('Apply Patch finished').first().waitFor();
    await page.getByLabel('Registro no log de ações').getByText('Patch aplicado com sucesso.').waitFor();
    await shot(page, 'patch-applied');

    await page.getByRole('tab', { name: 'Histórico do repositório' }).click();
    await choose(page, 'Topologia', 'Homologação (hml)');
    await choose(page, 'Ambiente', 'HOMOLOG');
    const table = page.getByRole('table', { name: 'Histórico do repositório' });
    const current = table.getByRole('row').filter({ hasText: 'atual' });
    await current.getByText('0003', { exact: true }).waitFor();
    await shot(page, 'repository-history');

    const afterApply = await api<{ current_sourcepath: string; folders: { folder_name: string }[] }>(
      'GET',
      '/history-sourcepath/hml/HOMOLOG',
    );
    assert.match(afterApply.body.current_sourcepath, /homolog\/0003$/);
    assert.deepEqual(
      afterApply.body.folders.map((f) => f.folder_name).sort(),
      ['0001', '0002', '0003'],
    );
  });
});
