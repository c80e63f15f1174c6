import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, hasRoute, openSignedIn, shot, URL } from './harness.ts';

const ID = '9903';

describe('action log', async () => {
  const skip = (await hasRoute('GET', '/logs')) && (await hasRoute('GET', '/configs')) ? false : 'the action log is not on this server';
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    if (skip) return;
    // A configuration change writes a log row to look for.
    await api('POST', '/configs', { id: ID, name: 'Log E2E' });
    await api('DELETE', `/configs/${ID}`);
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => ctx?.close());

  it('filters the log and opens a row with its details', { skip }, async () => {
    await page.goto(URL + '/#/log');
    await page.getByLabel('Ação').fill(`New Topology: ${ID}`);
    const rows = page.locator('[data-log-id]');
    await page.waitForFunction(
      (id) => {
        const r = document.querySelectorAll('[data-log-id]');
        return r.length > 0 && [...r].every((x) => x.textContent!.includes(`New Topology: ${id}`));
      },
      ID,
    );
    await shot(page, 'log-filtered');
    await rows.first().click();
    const detail = page.getByRole('dialog');
    await detail.getByText('Configuration Management').waitFor();
    await detail.getByText('Sucesso').waitFor();
    await shot(page, 'log-detail');
    assert.match(page.url(), /action=New/);
  });

  it('shows the executive statistics of the period', { skip }, async () => {
    const { body } = await api<{ total_ops: number; actions: { label: string }[] }>('GET', '/executive-stats?days=7');
    await page.goto(URL + '/#/log?tab=estatisticas');
    await page.getByText('7 dias', { exact: true }).click();
    await page.getByText('Operações por dia').waitFor();
    await page.getByRole('heading', { name: body.total_ops.toLocaleString('pt-BR'), exact: true }).waitFor();
    for (const a of body.actions) await page.getByText(a.label, { exact: true }).waitFor();
    await shot(page, 'log-statistics');
  });
});
