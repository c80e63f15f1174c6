import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, hasRoute, openSignedIn, shot, URL } from './harness.ts';

describe('INI editing', async () => {
  const routes =
    (await hasRoute('GET', '/configs')) &&
    (await hasRoute('POST', '/get-ini-file', {})) &&
    (await hasRoute('PUT', '/put-ini-file', {})) &&
    (await hasRoute('GET', '/logs'));
  const skip = routes ? false : 'the INI and action-log routes are not on this server';
  let ctx: BrowserContext;
  let page: Page;
  let topology = '';
  let path = '';
  let original = '';
  before(async () => {
    if (skip) return;
    const { body } = await api<{ id: string; path_to_ini?: string[] }[]>('GET', '/configs');
    const t = body.find((x) => x.path_to_ini?.length)!;
    topology = t.id;
    path = t.path_to_ini![0];
    original = (await api<string>('POST', '/get-ini-file', { ini_file_path: path })).body;
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    if (original) await api('PUT', '/put-ini-file', { ini_file_path: path, content: original });
    await ctx?.close();
  });

  it('edits a file, reviews the diff, saves, and finds the edit in the action log', { skip }, async () => {
    const mark = `e2e_${Date.now()}`;
    await page.goto(URL + `/#/ini?tab=editor&tenant=${encodeURIComponent(topology)}&file=${encodeURIComponent(path)}`);
    const editor = page.getByTestId('ini-editor').locator('.cm-content');
    await editor.waitFor();
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(`\n; ${mark}`);
    await page.getByText('Alterado', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Revisar e salvar' }).click();
    const diff = page.getByTestId('diff-view');
    await diff.locator('[data-kind="add"]', { hasText: mark }).waitFor();
    await shot(page, 'ini-diff');
    await page.getByRole('button', { name: 'Salvar no servidor' }).click();
    await page.getByText('Salvo', { exact: true }).waitFor();
    const stored = (await api<string>('POST', '/get-ini-file', { ini_file_path: path })).body;
    assert.ok(stored.includes(`; ${mark}`), 'the edit is on disk');

    await page.goto(URL + '/#/log?action=Edit%20INI');
    await page.locator('[data-log-id]').first().click();
    await page.getByTestId('log-detail').getByText(mark, { exact: false }).waitFor();
    await shot(page, 'ini-edit-in-log');
  });

  it('saves a service INI, then restores the copy kept before the edit', { skip }, async () => {
    const { body } = await api<{ id: string; services?: string[]; path_to_ini?: string[] }[]>('GET', '/configs');
    // A local service whose INI is one of its topology's files, so the file can be checked by path.
    const t = body.find((x) => x.services?.length && x.path_to_ini?.length);
    const service = t?.services?.find((s) => !s.includes('@') && !s.toLowerCase().includes('dbaccess'));
    if (!t || !service) return;
    const before = (await api<string>('GET', `/get-ini/${encodeURIComponent(service)}`)).body;
    const mark = `e2e_restore_${Date.now()}`;

    await page.goto(URL + `/#/ini?tab=editor&tenant=${encodeURIComponent(t.id)}&service=${encodeURIComponent(service)}`);
    const editor = page.getByTestId('ini-editor').locator('.cm-content');
    await editor.waitFor();
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(`\n; ${mark}`);
    await page.getByRole('button', { name: 'Revisar e salvar' }).click();
    await page.getByRole('button', { name: 'Salvar no servidor' }).click();
    await page.getByText('Salvo', { exact: true }).waitFor();
    assert.ok((await api<string>('GET', `/get-ini/${encodeURIComponent(service)}`)).body.includes(mark));

    await page.getByRole('button', { name: 'Cópias de segurança' }).click();
    const drawer = page.getByRole('dialog');
    await drawer.getByRole('button', { name: 'Abrir' }).first().click();
    await drawer.getByTestId('diff-view').waitFor();
    await shot(page, 'ini-backup-diff');
    await drawer.getByRole('button', { name: 'Restaurar esta cópia no editor' }).click();
    await page.getByRole('button', { name: 'Revisar e salvar' }).click();
    await page.getByRole('button', { name: 'Salvar no servidor' }).click();
    await page.getByText('Salvo', { exact: true }).waitFor();
    const after = (await api<string>('GET', `/get-ini/${encodeURIComponent(service)}`)).body;
    assert.equal(after.replace(/\r\n/g, '\n'), before.replace(/\r\n/g, '\n'));
  });
});
