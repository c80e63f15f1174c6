import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { openSignedIn, shot, URL } from './harness.ts';

describe('server information', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => ctx?.close());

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
