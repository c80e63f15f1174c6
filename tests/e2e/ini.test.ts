import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

describe('INI editing', () => {
  let ctx: BrowserContext;
  let page: Page;
  let topology = '';
  let path = '';
  let original = '';
  before(async () => {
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

  it('edits a file, reviews the diff, saves, and finds the edit in the action log', async () => {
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

  it('saves a service INI, then restores the copy kept before the edit', async () => {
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

  it('lists the copy a write to all files keeps, newest first, with its diff', async () => {
    const { body } = await api<{ id: string; services?: string[]; path_to_ini?: string[] }[]>('GET', '/configs');
    const t = body.find((x) => x.services?.length && x.path_to_ini?.length)!;
    const service = t.services!.find((s) => !s.includes('@') && !s.toLowerCase().includes('dbaccess'))!;
    const mark = `e2e${Date.now()}`;
    const wrote = await api<{ files_updated: number }>('POST', `/update-section/${encodeURIComponent(t.id)}`, {
      section: 'General',
      updates: { E2EMark: mark },
    });
    assert.equal(wrote.status, 200, JSON.stringify(wrote.body));
    try {
      await page.goto(URL + `/#/ini?tab=editor&tenant=${encodeURIComponent(t.id)}&service=${encodeURIComponent(service)}`);
      // The editor still holds the text of the test before; the copies compare with what it holds.
      await page.reload();
      await page.getByTestId('ini-editor').getByText(`E2EMark=${mark}`).waitFor();
      await page.getByRole('button', { name: 'Cópias de segurança' }).click();
      const drawer = page.getByRole('dialog');
      // The list of copies comes before any diff the drawer shows.
      const copies = drawer.locator('table').first();
      const first = copies.locator('tbody tr').first();
      await first.getByText('appserver.ini.bkp').waitFor();
      await first.getByText('Conteúdo anterior à última gravação em vários arquivos').waitFor();
      const dates = await copies.locator('tbody tr td:first-child').evaluateAll((tds) => tds.map((td) => td.firstChild?.textContent ?? ''));
      assert.deepEqual(dates, [...dates].sort().reverse(), 'newest first');
      await first.getByRole('button', { name: 'Abrir' }).click();
      // The copy lacks the key the write added.
      await drawer.getByTestId('diff-view').locator('[data-kind="del"]', { hasText: `E2EMark=${mark}` }).waitFor();
      await shot(page, 'ini-beside-copy');
      await page.keyboard.press('Escape');
    } finally {
      await api('POST', `/remove-key/${encodeURIComponent(t.id)}`, { section: 'General', keys: ['E2EMark'] });
    }
  });
});
