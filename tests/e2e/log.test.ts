import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, firstPage, openBrowser, openSignedIn, shot, signIn, URL } from './harness.ts';

const ID = '9903';

describe('action log', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    // A configuration change writes a log row to look for.
    await api('POST', '/configs', { id: ID, name: 'Log E2E' });
    await api('DELETE', `/configs/${ID}`);
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => ctx?.close());

  it('filters the log and opens a row with its details', async () => {
    await page.goto(URL + '/#/log');
    await page.getByRole('textbox', { name: 'Ação (como gravada)' }).fill(`New Topology: ${ID}`);
    const rows = page.locator('[data-log-id]');
    await page.waitForFunction(
      (id) => {
        const r = document.querySelectorAll('[data-log-id]');
        return r.length > 0 && [...r].every((x) => x.textContent!.includes(`Nova topologia: ${id}`));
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

  it('orders the page by a column and filters by a picked date', async () => {
    // A fresh page: the details drawer of the test before stays open otherwise.
    await page.reload();
    // Enough rows of today to order: start and stop requests leave their own.
    for (let i = 0; i < 3; i++) await api('POST', '/configs', { id: `${ID}${i}`, name: `Log E2E ${i}` });
    for (let i = 0; i < 3; i++) await api('DELETE', `/configs/${ID}${i}`);
    await page.goto(URL + '/#/log');
    const ids = async () => (await page.locator('[data-log-id]').evaluateAll((r) => r.map((x) => Number(x.getAttribute('data-log-id')))));
    await page.locator('[data-log-id]').first().waitFor();
    const newestFirst = await ids();
    assert.deepEqual(newestFirst, [...newestFirst].sort((a, b) => b - a), 'newest first to begin with');
    await page.getByRole('button', { name: 'Ordenar por #' }).click();
    await page.waitForFunction(() => {
      const r = [...document.querySelectorAll('[data-log-id]')].map((x) => Number(x.getAttribute('data-log-id')));
      return r.length > 1 && r[0] < r[1];
    });
    assert.deepEqual(await ids(), [...newestFirst].sort((a, b) => a - b));
    assert.equal(await page.getByRole('columnheader', { name: /#/ }).getAttribute('aria-sort'), 'ascending');

    await page.getByRole('button', { name: 'Ordenar por ação' }).click();
    const actions = await page.locator('[data-log-id] td:nth-child(5) p:first-child').allInnerTexts();
    assert.deepEqual(actions, [...actions].sort((a, b) => a.localeCompare(b, 'pt-BR')));
    // Stored English values read in Portuguese.
    assert.ok(actions.some((a) => a.startsWith('Nova topologia: ')), actions.join(' | '));

    const today = (await api<{ logs: { date: string }[] }>('GET', '/logs?page=1&per_page=1')).body.logs[0].date;
    await page.getByRole('textbox', { name: 'Data', exact: true }).fill(today);
    await page.waitForFunction((d) => new globalThis.URL(location.href.replace('#', '')).searchParams.get('date') === d, today);
    await page.waitForLoadState('networkidle');
    const dates = await page.locator('[data-log-id] td:nth-child(2)').allInnerTexts();
    assert.ok(dates.length > 0 && dates.every((d) => d.startsWith(today)), dates.join(' | '));
    await page.getByRole('textbox', { name: 'Data', exact: true }).fill('2001-01-01');
    await page.getByText('Nenhum registro com esses filtros').waitFor();
    await shot(page, 'log-sorted-filtered');
  });

  it('becomes a list of cards with 40-pixel touch targets at phone width', async () => {
    const phone = await openBrowser({ width: 390, height: 844 });
    try {
      const p = await firstPage(phone);
      await signIn(p);
      await p.goto(URL + '/#/log');
      const cards = p.getByTestId('log-cards');
      await cards.waitFor();
      assert.equal(await p.locator('table [data-log-id]').count(), 0, 'no table at phone width');
      const width = await p.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `the page is ${width} px wide`);
      const small = await p.evaluate(() =>
        [...document.querySelectorAll('main button, main a, main [role="button"]')]
          .filter((el) => (el as HTMLElement).offsetParent !== null)
          .map((el) => ({ label: el.getAttribute('aria-label') ?? el.textContent?.trim() ?? '', r: el.getBoundingClientRect() }))
          .filter((x) => x.r.width < 40 || x.r.height < 40)
          .map((x) => `${x.label} ${Math.round(x.r.width)}x${Math.round(x.r.height)}`),
      );
      assert.deepEqual(small, [], 'touch targets under 40 px');
      await cards.locator('[data-log-id]').first().click();
      await p.getByTestId('log-detail').waitFor();
      await shot(p, 'log-phone');
    } finally {
      await phone.close();
    }
  });

  it('shows the executive statistics of the period', async () => {
    const { body } = await api<{ total_ops: number; actions: { label: string; total: number }[] }>('GET', '/executive-stats?days=7');
    await page.goto(URL + '/#/log?tab=estatisticas');
    await page.getByText('7 dias', { exact: true }).click();
    await page.getByText('Operações por dia').waitFor();
    await page.getByRole('heading', { name: body.total_ops.toLocaleString('pt-BR'), exact: true }).waitFor();
    // Release operations are what the per-type chart counts; none yet reads as an empty chart.
    if (body.actions.some((a) => a.total > 0)) for (const a of body.actions) await page.getByText(a.label, { exact: true }).waitFor();
    else await page.getByText('Por tipo de operação').locator('xpath=ancestor::div[contains(@class,"mantine-Card-root")]').getByText('sem dados').waitFor();
    await shot(page, 'log-statistics');
  });
});
