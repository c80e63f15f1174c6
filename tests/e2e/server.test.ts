import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';
import assert from 'node:assert/strict';

describe('server information', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => ctx?.close());

  it('starts the load charts from the samples the server kept before the visit', async () => {
    type History = { samples: unknown[] };
    let kept = 0;
    while (kept < 3) {
      kept = (await api<History>('GET', '/server-info/history')).body.samples.length;
      if (kept < 3) await new Promise((r) => setTimeout(r, 1000));
    }
    // With the live sample refused, every point drawn came from the kept history.
    await page.route(/\/server-info$/, (r) => r.abort());
    await page.goto(URL + '/#/servidor');
    const cpu = page.getByRole('img', { name: /^Uso de CPU/ });
    await cpu.waitFor();
    const strips = await cpu.locator('rect title').allTextContents();
    assert.ok(strips.length >= kept, `${strips.length} points drawn, ${kept} kept`);
    // The oldest point's hover tells its value and how long ago it was taken.
    assert.match(strips[0], /%.* · há \d+ (s|min)/);
    await page.unroute(/\/server-info$/);
  });

  it('shows the machine load, the processes of the host and the ports of a service', async () => {
    await page.goto(URL + '/#/servidor');
    await page.getByRole('img', { name: 'Uso de CPU' }).waitFor();
    await page.getByRole('img', { name: 'Uso de memória' }).waitFor();
    await page.getByText(/núcleos lógicos/).waitFor();
    await shot(page, 'server-load');

    await page.getByRole('tab', { name: 'Processos e serviços' }).click();
    await page.getByPlaceholder('Filtrar por nome, usuário ou caminho').fill('appserver_master');
    // The stand-in application server of the demo, named after its instance folder.
    await page.getByRole('cell', { name: 'appserver_master' }).first().waitFor();
    await shot(page, 'server-processes');

    await page.goto(URL + '/#/servidor?service=totvs_prod_master');
    const drawer = page.getByRole('dialog');
    await drawer.getByText('TCP: 1234').waitFor();
    await shot(page, 'server-service-ports');
  });
});
