import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, DEMO, openSignedIn, shot, URL } from './harness.ts';

async function choose(page: Page, label: string, option: string) {
  await page.getByRole('textbox', { name: label, exact: true }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

const PROD = join(DEMO, 'protheus', 'prod');
const COMPILER = join(PROD, 'bin', 'appserver_master_brimvale');

describe('repositories', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    rmSync(COMPILER, { recursive: true, force: true });
    rmSync(join(PROD, 'apo', 'patch_apply'), { recursive: true, force: true });
    await ctx?.close();
  });

  it('compares two environments and lists exactly the objects that differ', async () => {
    await page.goto(URL + '/#/repositorios');
    await choose(page, 'Topologia', 'Produção (prod)');
    await choose(page, 'Ambiente de referência', 'PRODUCAO');
    await choose(page, 'Ambiente comparado', 'FISCAL');
    await page.getByRole('button', { name: 'Comparar', exact: true }).click();
    const table = page.getByRole('table', { name: 'Objetos diferentes' });
    await table.waitFor({ timeout: 60_000 });
    const rows: string[][] = [];
    for (const row of await table.locator('tbody tr').all()) rows.push(await row.locator('td').allTextContents());
    // Other browser tests compile into PRODUCAO, so its objects beyond the
    // demo's are taken from the server; the demo's three differences must be there.
    type Named = { name: string };
    const answer = await api<{ comparison: { details: { added: Named[] | null; removed: Named[] | null; modified: Named[] | null } } }>(
      'POST', '/compare-it', { tenantId: 'prod', environment1: 'PRODUCAO', environment2: 'FISCAL' });
    const d = answer.body.comparison.details;
    const expected = [
      ...(d.added ?? []).map((o) => ['Adicionado', o.name]),
      ...(d.removed ?? []).map((o) => ['Removido', o.name]),
      ...(d.modified ?? []).map((o) => ['Modificado', o.name]),
    ];
    assert.deepEqual(rows.map((cells) => cells.slice(0, 2)), expected);
    for (const known of [['Adicionado', 'FISA001.PRW'], ['Removido', 'MATR110.PRW'], ['Modificado', 'FINA050.PRW']])
      assert.ok(expected.some((e) => e[0] === known[0] && e[1] === known[1]), known.join(' '));
    const fina = rows.find((cells) => cells[1] === 'FINA050.PRW')!;
    assert.equal(fina[2], 'data: 2024-03-13 08:00:00 → 2025-01-20 10:00:00');
    await page.getByText('6 iguais').waitFor();
    await shot(page, 'compare-environments');

    // Only the objects changed or removed, by the filter.
    await page.locator('label').filter({ hasText: /^Adicionado$/ }).click();
    assert.equal(await table.locator('tbody tr').count(), expected.length - (d.added ?? []).length);
  });

  it('shows each environment repository hash, the BLAKE2s of the file', async () => {
    await page.getByRole('tab', { name: 'Hashes do RPO' }).click();
    await choose(page, 'Topologia', 'Produção (prod)');
    await page.getByRole('button', { name: 'Calcular hashes' }).click();
    // PRODUCAO's repository folder moves when another test compiles into it; FISCAL's stays.
    const file = join(PROD, 'apo', 'fiscal', '0002', 'tttm120.rpo');
    const fiscalHash = createHash('blake2s256').update(readFileSync(file)).digest('hex').slice(0, 16);
    const prod = await api<{ rpo_hash: string }>('POST', '/get-rpo-hash', { tenantId: 'prod', environmentId: 'PRODUCAO' });
    const expected = prod.body.rpo_hash;
    const row = page.getByRole('row', { name: 'Hashes de PRODUCAO' });
    await row.getByText(expected, { exact: true }).waitFor();
    const fiscal = await api<{ rpo_hash: string }>('POST', '/get-rpo-hash', { tenantId: 'prod', environmentId: 'FISCAL' });
    assert.equal(fiscal.body.rpo_hash, fiscalHash);
    assert.notEqual(fiscal.body.rpo_hash, expected);
    await page.getByRole('row', { name: 'Hashes de FISCAL' }).getByText(fiscal.body.rpo_hash, { exact: true }).waitFor();
    await shot(page, 'repository-hashes');
  });

  it('checks the configured compiler and generates one from a service', async () => {
    await page.getByRole('tab', { name: 'Compiler' }).click();
    await choose(page, 'Topologia', 'Produção (prod)');
    await page.getByText('Compiler configurado').waitFor();
    await choose(page, 'Serviço de origem', 'totvs_prod_master');
    await choose(page, 'Ambiente base', 'PRODUCAO');
    await page.getByLabel('Porta TCP').fill('70000');
    await page.getByText('Informe uma porta entre 1 e 65535').waitFor();
    await page.getByLabel('Porta TCP').fill('7001');
    await page.getByRole('button', { name: 'Gerar compiler' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Gerar' }).click();
    await page.getByText('Compiler criado', { exact: true }).waitFor({ timeout: 30_000 });
    await shot(page, 'compiler-generated');
    const ini = readFileSync(join(COMPILER, 'appserver.ini'), 'utf8');
    assert.match(ini, /^\[patch_apply\]\n/);
    assert.match(ini, new RegExp(`SourcePath = ${join(PROD, 'apo', 'patch_apply', '0001')}\n`));
    assert.ok(existsSync(join(PROD, 'apo', 'patch_apply', '0001', 'tttm120.rpo')));
  });
});
