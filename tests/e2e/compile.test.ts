import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { DEMO, openSignedIn, shot, URL } from './harness.ts';

// The demo's production topology pulls from a local bare repository into its compiler's working copy.
const REMOTE = join(DEMO, 'git/protheus-fontes.git');

async function choose(page: Page, label: string, option: string) {
  await page.getByRole('textbox', { name: label, exact: true }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

/** A developer's push: one more source in the remote, so every run has something to pull. */
function pushSource(name: string, content: string) {
  const work = mkdtempSync(join(tmpdir(), 'bv-e2e-git-'));
  try {
    const git = (...args: string[]) =>
      execFileSync('git', ['-c', 'user.name=E2E', '-c', 'user.email=e2e@example.com', '-c', 'commit.gpgsign=false', '-C', work, ...args], {
        stdio: 'pipe',
      });
    execFileSync('git', ['clone', '-q', REMOTE, work], { stdio: 'pipe' });
    mkdirSync(join(work, 'fontes/e2e'), { recursive: true });
    writeFileSync(join(work, 'fontes/e2e', name), content);
    git('add', '-A');
    git('commit', '-q', '-m', `e2e: ${name}`);
    git('push', '-q', 'origin', 'HEAD:main');
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

describe('compile', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    await ctx?.close();
  });

  it('pulls and compiles, then packages the compiled object into a patch to download', async () => {
    const stamp = new Date().toISOString();
    pushSource('E2EPULL.prw', `#include "protheus.ch"\n// ${stamp}\nUser Function E2EPULL()\nReturn\n`);

    await page.goto(URL + '/#/compilacao?aba=git');
    await choose(page, 'Topologia', 'Produção (prod)');
    await page.getByLabel('Repositório configurado').getByText('protheus-fontes.git').waitFor();
    await page.getByRole('button', { name: 'Atualizar e compilar' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Atualizar e compilar' }).click();
    await page.getByText('Fontes compilados', { exact: true }).waitFor({ timeout: 90_000 });
    await page.getByRole('list', { name: 'Arquivos alterados' }).getByText('E2EPULL.prw', { exact: true }).waitFor();
    const pullOutput = (await page.getByLabel('Saída do git pull').textContent()) ?? '';
    assert.match(pullOutput, /E2EPULL\.prw/);
    await page.locator('code', { hasText: /producao\/\d{4}$/ }).first().waitFor();
    await page.getByLabel('Registro no log de ações').getByText(/Fontes compilados com sucesso: .*E2EPULL\.prw/).waitFor();
    await shot(page, 'git-compiled');

    await page.getByRole('tab', { name: 'Gerar patch' }).click();
    await choose(page, 'Topologia', 'Produção (prod)');
    await choose(page, 'Ambiente', 'PRODUCAO');
    await page.getByRole('button', { name: 'Listar objetos do RPO' }).click();
    const table = page.getByRole('table', { name: 'Objetos do RPO' });
    await table.getByText('MATA010.PRW', { exact: true }).waitFor({ timeout: 60_000 });
    await page.getByRole('textbox', { name: 'Buscar objeto' }).fill('e2epull');
    await page.getByRole('checkbox', { name: 'Selecionar E2EPULL.PRW' }).check();
    await page.getByRole('textbox', { name: /Nome do patch/ }).fill('entrega-e2e');
    await shot(page, 'patch-objects');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Gerar patch (1)' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'entrega-e2e.ptm');
    const path = await download.path();
    assert.ok(path, `download failed: ${await download.failure()}`);
    const patch = readFileSync(path, 'utf8');
    assert.match(patch, /^#BVPTM 1\nE2EPULL\.PRW\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|USER\|[0-9a-f]{16}\n$/);
    await page.getByText('Patch gerado', { exact: true }).waitFor();
  });
});
