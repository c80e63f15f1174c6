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

  it('orders the whole log by a column, across pages, and filters by a picked date', async () => {
    // A fresh page: the details drawer of the test before stays open otherwise.
    await page.reload();
    // Two pages of rows at least: each configuration change leaves one.
    type Listing = { totalPages: number; logs: { id: number }[] };
    for (let i = 0; (await api<Listing>('GET', '/logs?per_page=18')).body.totalPages < 2 && i < 20; i++) {
      await api('POST', '/configs', { id: `${ID}${i}`, name: `Log E2E ${i}` });
      await api('DELETE', `/configs/${ID}${i}`);
    }
    await page.goto(URL + '/#/log');
    const ids = async () => (await page.locator('[data-log-id]').evaluateAll((r) => r.map((x) => Number(x.getAttribute('data-log-id')))));
    const showing = (want: number[]) =>
      page.waitForFunction((w) => [...document.querySelectorAll('[data-log-id]')].map((x) => x.getAttribute('data-log-id')).join() === w.join(), want);
    const serverOrder = async (query: string, p = 1) => (await api<Listing>('GET', `/logs?per_page=18&page=${p}&${query}`)).body.logs.map((r) => r.id);

    await page.locator('[data-log-id]').first().waitFor();
    const newestFirst = await ids();
    assert.deepEqual(newestFirst, [...newestFirst].sort((a, b) => b - a), 'newest first to begin with');
    await page.getByRole('button', { name: 'Ordenar por #' }).click();
    // The oldest rows of the whole log, not the newest page turned around.
    const oldest = await serverOrder('sort=id&order=asc');
    assert.notDeepEqual(oldest, [...newestFirst].reverse());
    assert.equal(oldest[0], Math.min(...oldest));
    await showing(oldest);
    assert.equal(await page.getByRole('columnheader', { name: /#/ }).getAttribute('aria-sort'), 'ascending');
    await page.getByRole('button', { name: 'Página 2' }).click();
    const next = await serverOrder('sort=id&order=asc', 2);
    await showing(next);
    assert.ok(next[0] > oldest[oldest.length - 1], 'page 2 goes on where page 1 ended');

    // A new order starts again at page 1, ordered by the server.
    await page.getByRole('button', { name: 'Ordenar por usuário' }).click();
    await showing(await serverOrder('sort=user&order=asc'));
    await page.getByRole('button', { name: 'Ordenar por usuário' }).click();
    await showing(await serverOrder('sort=user&order=desc'));
    const users = await page.locator('[data-log-id] td:nth-child(3)').allInnerTexts();
    assert.deepEqual(users, [...users].sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? 1 : a.toLowerCase() > b.toLowerCase() ? -1 : 0)), users.join(' | '));
    await page.getByRole('button', { name: 'Ordenar por #' }).click();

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
