import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Download, Page } from 'playwright-core';
import { DEMO, api, firstPage, openBrowser, openSignedIn, readZip, shot, signIn, URL } from './harness.ts';

// The demo's production topology and its shared folder "Patches".
const TOPOLOGY = 'prod';
const PATCHES = join(DEMO, 'protheus/shared/patches');
const UPLOADED = 'e2e_nota.txt';
const RENAMED = 'e2e_renomeada.txt';
const NEW_DIR = 'e2e_pasta';
const CONTENT = 'Nota do teste de ponta a ponta\nsegunda linha, com acentuação\n';
const TSK = join(DEMO, 'protheus/protheus_data/system/e2e_parado.tsk');

async function bytesOf(d: Download): Promise<Buffer> {
  const path = await d.path();
  assert.ok(path, `download ${d.suggestedFilename()} failed: ${await d.failure()}`);
  return readFileSync(path);
}

/** Clicks and waits for the download the click starts. */
async function download(page: Page, click: () => Promise<void>): Promise<Download> {
  const [d] = await Promise.all([page.waitForEvent('download'), click()]);
  return d;
}

describe('files', () => {
  let ctx: BrowserContext;
  let page: Page;
  const row = (name: string) => page.getByTestId('shared-table').locator(`[data-entry="${name}"]`);
  const tidy = () => {
    for (const f of [UPLOADED, RENAMED, NEW_DIR]) rmSync(join(PATCHES, '2024-05', f), { recursive: true, force: true });
    rmSync(TSK, { force: true });
  };
  before(async () => {
    assert.ok(existsSync(join(PATCHES, '2024-06/fiscal')), `the demo's shared folder at ${PATCHES}`);
    tidy();
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    tidy();
    await ctx?.close();
  });

  it('browses into sub-folders and back by the breadcrumb, the path kept in the address', async () => {
    await page.goto(URL + `/#/arquivos?tenant=${TOPOLOGY}`);
    await page.getByRole('tab', { name: 'Pastas compartilhadas', selected: true }).waitFor();
    await row('LEIAME.txt').waitFor();
    // Folders come before files.
    const names = await page.getByTestId('shared-table').locator('[data-entry]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-entry')));
    assert.deepEqual(names, ['2024-05', '2024-06', 'LEIAME.txt']);
    await page.getByRole('button', { name: 'Abrir a pasta 2024-06' }).click();
    await page.getByRole('button', { name: 'Abrir a pasta fiscal' }).click();
    await row('sped_0624.ptm').waitFor();
    assert.match(await row('sped_0624.ptm').innerText(), /2 KiB/);
    assert.match(page.url(), /path=2024-06%2Ffiscal/);
    await shot(page, 'files-subfolder');
    const crumbs = page.getByRole('navigation', { name: 'Caminho na pasta compartilhada' });
    await crumbs.getByRole('button', { name: '2024-06' }).click();
    await row('tttp121_fin.ptm').waitFor();
    await crumbs.getByRole('button', { name: 'Patches' }).click();
    await row('LEIAME.txt').waitFor();
  });

  it('uploads, renames, downloads, zips, creates a folder and deletes, asking first', async () => {
    await page.goto(URL + `/#/arquivos?tenant=${TOPOLOGY}&folder=1&path=2024-05`);
    await row('tttp120_fat.ptm').waitFor();
    await page.getByTestId('upload-input').setInputFiles({ name: UPLOADED, mimeType: 'text/plain', buffer: Buffer.from(CONTENT) });
    await row(UPLOADED).waitFor();
    assert.equal(readFileSync(join(PATCHES, '2024-05', UPLOADED), 'utf8'), CONTENT);

    await page.getByRole('button', { name: `Renomear ${UPLOADED}` }).click();
    const rename = page.getByRole('dialog', { name: `Renomear ${UPLOADED}` });
    await rename.getByLabel('Novo nome').fill(RENAMED);
    await rename.getByRole('button', { name: 'Renomear' }).click();
    await row(RENAMED).waitFor();
    assert.equal(await row(UPLOADED).count(), 0);

    const one = await download(page, () => page.getByRole('button', { name: `Baixar ${RENAMED}` }).click());
    assert.equal(one.suggestedFilename(), RENAMED);
    assert.equal((await bytesOf(one)).toString('utf8'), CONTENT);

    await page.getByRole('checkbox', { name: `Selecionar ${RENAMED}` }).check();
    await page.getByRole('checkbox', { name: 'Selecionar tttp120_fat.ptm' }).check();
    const zip = await download(page, () => page.getByRole('button', { name: /Baixar selecionados \(\.zip\)/ }).click());
    assert.equal(zip.suggestedFilename(), 'download.zip');
    const entries = readZip(await bytesOf(zip));
    assert.deepEqual([...entries.keys()].sort(), [RENAMED, 'tttp120_fat.ptm']);
    assert.equal(entries.get(RENAMED)!.toString('utf8'), CONTENT);
    assert.deepEqual(entries.get('tttp120_fat.ptm'), readFileSync(join(PATCHES, '2024-05/tttp120_fat.ptm')));

    await page.getByRole('button', { name: 'Nova pasta' }).click();
    const mkdir = page.getByRole('dialog', { name: 'Nova pasta' });
    await mkdir.getByLabel('Nome da pasta').fill(NEW_DIR);
    await mkdir.getByRole('button', { name: 'Criar pasta' }).click();
    await page.getByRole('button', { name: `Abrir a pasta ${NEW_DIR}` }).waitFor();
    assert.ok(existsSync(join(PATCHES, '2024-05', NEW_DIR)));
    await shot(page, 'files-after-changes');

    for (const [name, title] of [
      [RENAMED, 'Excluir arquivo'],
      [NEW_DIR, 'Excluir pasta'],
    ]) {
      await page.getByRole('button', { name: `Excluir ${name}` }).click();
      const ask = page.getByRole('dialog', { name: title });
      // The safe answer has the focus: Enter does no harm.
      await ask.getByRole('button', { name: 'Cancelar' }).and(page.locator(':focus')).waitFor();
      await ask.getByRole('button', { name: 'Excluir', exact: true }).click();
      await row(name).waitFor({ state: 'detached' });
      assert.equal(existsSync(join(PATCHES, '2024-05', name)), false, `${name} is still on disk`);
    }
  });

  it('tells in Portuguese why a folder with files cannot be deleted, with the server text', async () => {
    await page.goto(URL + `/#/arquivos?tenant=${TOPOLOGY}&folder=1`);
    await page.getByRole('button', { name: 'Excluir 2024-06' }).click();
    await page.getByRole('dialog', { name: 'Excluir pasta' }).getByRole('button', { name: 'Excluir', exact: true }).click();
    const note = page.getByRole('alert').filter({ hasText: 'Não foi possível excluir a pasta 2024-06' });
    await note.waitFor();
    assert.match(await note.innerText(), /failed to delete: .*2024-06/);
    assert.ok(existsSync(join(PATCHES, '2024-06/fiscal')));
  });

  it('becomes a list of cards with 40-pixel touch targets at phone width', async () => {
    const phone = await openBrowser({ width: 390, height: 844 });
    try {
      const p = await firstPage(phone);
      await signIn(p);
      await p.goto(URL + `/#/arquivos?tenant=${TOPOLOGY}&folder=1&path=2024-06`);
      const cards = p.getByTestId('shared-cards');
      await cards.locator('[data-entry="tttp121_fin.ptm"]').waitFor();
      assert.equal(await p.getByTestId('shared-table').count(), 0, 'no table at phone width');
      const width = await p.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `the page is ${width} px wide`);
      const small = await p.evaluate(() =>
        [...document.querySelectorAll('main button, main a, main [role="button"], main label:has(input[type="checkbox"])')]
          .filter((el) => (el as HTMLElement).offsetParent !== null)
          .map((el) => ({ label: el.getAttribute('aria-label') ?? el.textContent?.trim() ?? '', r: el.getBoundingClientRect() }))
          .filter((x) => x.r.width < 40 || x.r.height < 40)
          .map((x) => `${x.label} ${Math.round(x.r.width)}x${Math.round(x.r.height)}`),
      );
      assert.deepEqual(small, [], 'touch targets under 40 px');
      await shot(p, 'files-phone');
    } finally {
      await phone.close();
    }
  });

  it('streams the hits of a search over the services’ console logs, grouped per service', async () => {
    await page.goto(URL + `/#/arquivos?tenant=${TOPOLOGY}&tab=logs`);
    await page.getByLabel('Palavra ou trecho').fill('ERRO');
    await page.getByRole('button', { name: 'Pesquisar' }).click();
    await page.getByTestId('log-search-status').filter({ hasText: 'Pesquisa concluída.' }).waitFor();
    const master = page.locator('[data-service="totvs_prod_master"]');
    // "ERRO" and "ERROR" both hold the word, case ignored.
    await master.getByText('2 ocorrência(s)').waitFor();
    // Each hit with its line number, the lines before it as context, the word marked.
    const hit = (group: typeof master, line: number) => group.locator(`[data-line="${line}"][data-hit]`);
    await hit(master, 2).getByText('Falha ao abrir a tabela SX2010', { exact: false }).waitFor();
    assert.equal(await hit(master, 2).locator('mark').innerText(), 'ERRO');
    assert.equal(await hit(master, 3).locator('mark').innerText(), 'ERRO');
    assert.equal(await master.locator('[data-line="1"]').count(), 2, 'line 1 is context of both hits');
    const slave = page.locator('[data-service="totvs_prod_slave1"]');
    assert.equal(await hit(slave, 3).locator('mark').innerText(), 'erro');
    assert.equal(await page.locator('[data-service="totvs_dbaccess_prod"]').count(), 0);
    await shot(page, 'files-log-search');

    const log = await download(page, () => page.getByRole('button', { name: 'Baixar log de totvs_prod_master' }).click());
    assert.equal(log.suggestedFilename(), 'console.log');
    assert.match((await bytesOf(log)).toString('utf8'), /\[ERRO\] Falha ao abrir a tabela SX2010/);
  });

  it('clears a service’s console log only after asking', async () => {
    const file = join(DEMO, 'protheus/prod/bin/appserver_slave1/console.log');
    const before = readFileSync(file);
    try {
      await page.goto(URL + `/#/arquivos?tenant=${TOPOLOGY}&tab=logs`);
      await page.getByRole('button', { name: 'Limpar log de totvs_prod_slave1' }).click();
      const ask = page.getByRole('dialog', { name: 'Limpar o log de totvs_prod_slave1' });
      await ask.getByRole('button', { name: 'Cancelar' }).and(page.locator(':focus')).waitFor();
      await page.keyboard.press('Enter');
      await ask.waitFor({ state: 'detached' });
      assert.deepEqual(readFileSync(file), before, 'Enter on the focused Cancelar keeps the log');

      await page.getByRole('button', { name: 'Limpar log de totvs_prod_slave1' }).click();
      await ask.getByRole('button', { name: 'Limpar log', exact: true }).click();
      await page.getByText('Log de totvs_prod_slave1 limpo.').waitFor();
      assert.ok(!existsSync(file) || readFileSync(file, 'utf8') === ' ', 'the log is gone or one space');
    } finally {
      writeFileSync(file, before);
    }
  });

  it('downloads a file the topology names in its configuration', async () => {
    const { body } = await api<{ path_to_files: { id: string; name: string; path: string }[] }>('GET', `/configs/${TOPOLOGY}`);
    const file = body.path_to_files[0];
    await page.goto(URL + `/#/arquivos?tenant=${TOPOLOGY}&tab=configurados`);
    await page.getByText(file.path).waitFor();
    const d = await download(page, () => page.getByRole('button', { name: `Baixar ${file.name}` }).click());
    assert.equal(d.suggestedFilename(), file.name);
    assert.deepEqual(await bytesOf(d), readFileSync(file.path));
  });

  it('cleans up .tsk files under the RootPath after showing what goes, and counts them', async () => {
    writeFileSync(TSK, 'tarefa interrompida\n');
    await page.goto(URL + `/#/arquivos?tenant=${TOPOLOGY}&tab=limpeza`);
    await page.getByRole('button', { name: 'Limpar .tsk' }).click();
    const ask = page.getByRole('dialog', { name: 'Somente arquivos .tsk' });
    await ask.getByText('*.tsk', { exact: true }).waitFor();
    await ask.getByText('PRODUCAO', { exact: true }).waitFor();
    await ask.getByRole('button', { name: 'Apagar arquivos' }).click();
    const result = page.getByTestId('cleanup-result');
    await result.waitFor();
    assert.match(await result.innerText(), /1 arquivo\(s\) apagado\(s\) em .*protheus_data/);
    assert.equal(existsSync(TSK), false);
    await shot(page, 'files-cleanup');
  });

  it('downloads an environment’s repository as a zip from the environments page', async () => {
    await page.goto(URL + `/#/ambientes?tenant=${TOPOLOGY}&env=FISCAL`);
    await page.getByRole('heading', { name: 'FISCAL' }).waitFor();
    const d = await download(page, () => page.getByRole('button', { name: 'Baixar RPO (.zip)' }).click());
    assert.equal(d.suggestedFilename(), 'FISCAL_rpo.zip');
    const entries = readZip(await bytesOf(d));
    const source = (await api<{ sourcepath: string }>('GET', `/get-sourcepath/${TOPOLOGY}/FISCAL`)).body.sourcepath;
    assert.deepEqual(entries.get('sourcepath/tttm120.rpo'), readFileSync(join(source, 'tttm120.rpo')));
    assert.deepEqual(entries.get('rpocustom/custom.rpo'), readFileSync(join(source, 'custom.rpo')));
  });
});
