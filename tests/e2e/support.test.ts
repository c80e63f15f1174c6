import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { DEMO, api, openSignedIn, shot, URL } from './harness.ts';

type Answer<T> = { success: boolean; data: T };
const INI = join(DEMO, 'brimvale.ini');
const NEW_KEY = 'e2e_observacao';
const LOGO = 'e2e_logo.png';
// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

describe('support', () => {
  let ctx: BrowserContext;
  let page: Page;
  let tenant: { customer_id: string; customer_name: string };
  let setup: Record<string, string>;
  before(async () => {
    tenant = (await api<Answer<typeof tenant>>('GET', '/tenant-info')).body.data;
    setup = (await api<Answer<Record<string, string>>>('GET', '/config-ini')).body.data;
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    await api('PUT', '/tenant-info', tenant);
    await api('PUT', '/config-ini', { apply_timeout: setup.apply_timeout, tenant_logo: setup.tenant_logo });
    // The API adds keys but removes none: take the test's own out of the file.
    writeFileSync(INI, readFileSync(INI, 'utf8').replace(new RegExp(`^${NEW_KEY} = .*\\n`, 'm'), ''));
    rmSync(join(DEMO, LOGO), { force: true });
    await ctx?.close();
  });

  it('changes the customer identification and shows it', async () => {
    await page.getByRole('link', { name: /Suporte/ }).click();
    await page.getByRole('heading', { name: 'Suporte', level: 1 }).waitFor();
    await page.getByTestId('customer-name').filter({ hasText: tenant.customer_name }).waitFor();
    await page.getByRole('button', { name: 'Editar' }).click();
    await page.getByLabel('Nome do cliente').fill('Metalúrgica E2E S.A.');
    await page.getByRole('button', { name: 'Gravar' }).click();
    await page.getByTestId('customer-name').filter({ hasText: 'Metalúrgica E2E S.A.' }).waitFor();
    await page.getByText('Identificação do cliente gravada.').waitFor();
    const { body } = await api<Answer<typeof tenant>>('GET', '/tenant-info');
    assert.deepEqual(body.data, { customer_id: tenant.customer_id, customer_name: 'Metalúrgica E2E S.A.' });
    await shot(page, 'support-identification');
  });

  it('edits a [setup] value, refuses a kill_service_timeout of 0, and adds a key', async () => {
    await page.goto(URL + '/#/suporte?tab=configuracoes');
    const table = page.getByTestId('setup-table');
    await table.locator('[data-setup-key="kill_service_timeout"]').waitFor();

    await page.getByRole('button', { name: 'Editar kill_service_timeout' }).click();
    let dialog = page.getByRole('dialog', { name: 'Editar kill_service_timeout' });
    await dialog.getByLabel('Valor').fill('0');
    await dialog.getByRole('button', { name: 'Gravar' }).click();
    await dialog.getByText('Informe um número inteiro de segundos maior que 0.').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Gravar' }).isDisabled(), true);
    await dialog.getByRole('button', { name: 'Cancelar' }).click();
    await dialog.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Editar apply_timeout' }).click();
    dialog = page.getByRole('dialog', { name: 'Editar apply_timeout' });
    await dialog.getByLabel('Valor').fill('150');
    await dialog.getByRole('button', { name: 'Gravar' }).click();
    await table.locator('[data-setup-key="apply_timeout"]').getByText('150', { exact: true }).waitFor();

    await page.getByRole('button', { name: 'Nova chave' }).click();
    dialog = page.getByRole('dialog', { name: 'Nova chave em [setup]' });
    await dialog.getByLabel('Chave').fill(NEW_KEY);
    await dialog.getByLabel('Valor').fill('anotado pelo teste');
    await dialog.getByRole('button', { name: 'Gravar' }).click();
    await table.locator(`[data-setup-key="${NEW_KEY}"]`).getByText('anotado pelo teste').waitFor();
    await shot(page, 'support-settings');

    const { body } = await api<Answer<Record<string, string>>>('GET', '/config-ini');
    assert.equal(body.data.apply_timeout, '150');
    assert.equal(body.data.kill_service_timeout, setup.kill_service_timeout);
    assert.equal(body.data[NEW_KEY], 'anotado pelo teste');
    assert.match(readFileSync(INI, 'utf8'), /^apply_timeout = 150$/m);
  });

  it('shows the server log, its last lines and the whole of it as a download', async () => {
    await page.goto(URL + '/#/suporte?tab=log');
    const log = page.getByTestId('server-log');
    await log.waitFor();
    // The server notes every start-up in its log.
    assert.match(await log.innerText(), /monitor started|running on port/);
    await page.getByRole('textbox', { name: 'Linhas' }).click();
    await page.getByRole('option', { name: 'Últimas 50', exact: true }).click();
    await page.getByText(/\d+ linha\(s\) exibida\(s\)/).waitFor();
    const [d] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Baixar log completo' }).click()]);
    assert.equal(d.suggestedFilename(), 'brimvale.log');
    const text = readFileSync((await d.path())!, 'utf8');
    assert.ok(text.length > 0 && readFileSync(join(DEMO, 'brimvale.log'), 'utf8').startsWith(text.slice(0, 200)));
    await shot(page, 'support-log');
  });

  it('uploads a PNG logo, previews it and serves it at /tenant-logo', async () => {
    await page.goto(URL + '/#/suporte?tab=logotipo');
    await page.getByTestId('current-logo').waitFor();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Imagem' }).click()]);
    await chooser.setFiles({ name: LOGO, mimeType: 'image/png', buffer: PNG });
    await page.getByTestId('logo-preview').waitFor();
    await page.getByRole('button', { name: 'Enviar logotipo' }).click();
    await page.getByText('Logotipo trocado.').waitFor();
    const served = await fetch(URL + '/tenant-logo');
    assert.equal(served.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), PNG);
    // The page asks for the new one as well.
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('[data-testid="current-logo"]');
      return !!img && img.complete && img.naturalWidth === 1;
    });
    await shot(page, 'support-logo');
  });
});
