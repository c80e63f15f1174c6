import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

describe('unsaved INI edits', () => {
  let ctx: BrowserContext;
  let page: Page;
  let topology = '';
  let path = '';
  before(async () => {
    const { body } = await api<{ id: string; path_to_ini?: string[] }[]>('GET', '/configs');
    const t = body.find((x) => x.path_to_ini?.length)!;
    topology = t.id;
    path = t.path_to_ini![0];
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => ctx?.close());

  it('asks before another section takes the edits away, and keeps them when the user stays', async () => {
    const mark = `; e2e_unsaved_${Date.now()}`;
    await page.goto(URL + `/#/ini?tab=editor&tenant=${encodeURIComponent(topology)}&file=${encodeURIComponent(path)}`);
    const editor = page.getByTestId('ini-editor').locator('.cm-content');
    await editor.waitFor();
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(`\n${mark}`);
    await page.getByText('Alterado', { exact: true }).waitFor();

    await page.getByRole('link', { name: /Topologias/ }).click();
    const ask = page.getByRole('dialog', { name: 'Alterações não salvas' });
    await ask.waitFor();
    await shot(page, 'unsaved-guard');
    assert.match(page.url(), /#\/ini/, 'still on the INI section while asking');
    await ask.getByRole('button', { name: 'Cancelar' }).click();
    await ask.waitFor({ state: 'hidden' });
    assert.match(page.url(), /#\/ini/);
    await editor.getByText(mark).waitFor();

    await page.getByRole('link', { name: /Ambientes/ }).click();
    await page.getByRole('dialog', { name: 'Alterações não salvas' }).getByRole('button', { name: 'Sair sem salvar' }).click();
    await page.getByRole('heading', { name: 'Ambientes', level: 1 }).waitFor();
    const stored = (await api<string>('POST', '/get-ini-file', { ini_file_path: path })).body;
    assert.ok(!stored.includes(mark), 'nothing was written');
  });
});
