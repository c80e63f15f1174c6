import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, DEMO, openSignedIn, shot, URL } from './harness.ts';

async function choose(page: Page, label: string, option: string) {
  await page.getByRole('textbox', { name: label, exact: true }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

describe('binary update', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    await ctx?.close();
  });

  it('updates a running demo service from a wrapped package and follows it to the end', async () => {
    const tss = join(DEMO, 'protheus', 'hml', 'tss');

    await page.goto(URL + '/#/atualizacao-binarios');
    await choose(page, 'Topologia', 'Homologação (hml)');
    await page.getByRole('radio', { name: 'Binários' }).check({ force: true });
    await page.getByRole('checkbox', { name: 'totvs_tss_hml' }).check();
    await page.locator('input[type=file]').setInputFiles(join(DEMO, 'samples', 'atualizacao', 'appserver_linux_x64.zip'));
    await page.getByRole('button', { name: 'Atualizar', exact: true }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Atualizar' }).click();

    // Live: the service (started with the demo) is stopped first, the messages reach the console, and the row ends in success.
    const status = page.getByLabel('Andamento da atualização');
    await page.getByLabel('Console de progresso').getByText('Parando serviço totvs_tss_hml...').first().waitFor({ timeout: 30_000 });
    await status.locator('[data-state="ok"]').waitFor({ timeout: 60_000 });
    await status.getByText(/2 arquivo\(s\) atualizado\(s\) em 1 serviço\(s\)\. Backup em: .*_update_backup\/\d{8}_\d{6}\/binarios/).waitFor();
    await page.getByLabel('Console de progresso').getByText('Substituindo arquivos...').first().waitFor();
    await shot(page, 'update-finished');

    // Replaced beside the service, not under the package's top folder; the stand-in kept its mode.
    assert.equal(readFileSync(join(tss, 'LEIAME.txt'), 'utf8'), 'Pacote de demonstração.\n');
    assert.equal(statSync(join(tss, 'appsrvlinux')).mode & 0o777, 0o755);
    const backups = await api<{ name: string }[]>('GET', '/update/backups/hml');
    assert.equal(backups.body.length, 1);

    await page.getByRole('tab', { name: 'Backups' }).click();
    await choose(page, 'Topologia', 'Homologação (hml)');
    const table = page.getByRole('table', { name: 'Backups de atualização' });
    await table.getByText(backups.body[0].name).waitFor();
    await shot(page, 'update-backups');
    await page.getByRole('button', { name: 'Eliminar todos' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Eliminar' }).click();
    await page.getByText('Nenhum backup de atualização.').waitFor();
    assert.deepEqual((await api('GET', '/update/backups/hml')).body, []);
  });
});
