import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { ADMIN_PASSWORD, api, firstPage, openBrowser, shot, signIn, URL } from './harness.ts';

describe('sign-in', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ctx = await openBrowser();
    page = await firstPage(ctx);
  });
  after(async () => ctx?.close());

  it('shows the server message for a wrong password and stays on the sign-in page', async () => {
    await page.goto(URL + '/');
    await page.getByLabel('Usuário').fill('admin');
    await page.getByLabel('Senha', { exact: true }).fill('wrong-password');
    await page.getByRole('button', { name: 'Entrar' }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.match(await alert.innerText(), /Invalid username or password/);
    await shot(page, 'signin-refused');
  });

  it('signs in, lists the topologies and the server version', async () => {
    await signIn(page, 'admin', ADMIN_PASSWORD);
    await page.getByText(/Servidor Brimvale v\d/).waitFor();
    const { body } = await api<{ name: string }[]>('GET', '/configs');
    for (const t of body) await page.getByText(t.name, { exact: true }).first().waitFor();
    const stored = await page.evaluate(() => localStorage.getItem('refresh_token'));
    assert.ok(stored, 'refresh token kept');
    await shot(page, 'topologies');
  });

  it('keeps the session on reload and ends it on sign-out', async () => {
    await page.reload();
    await page.getByRole('heading', { name: 'Topologias' }).waitFor();
    await page.getByRole('button', { name: 'Menu do usuário' }).click();
    await page.getByRole('menuitem', { name: 'Sair' }).click();
    await page.getByRole('button', { name: 'Entrar' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('access_token')), null);
  });

  it('sends a user with an invalid token back to sign-in', async () => {
    await signIn(page);
    await page.evaluate(() => {
      localStorage.setItem('access_token', 'not-a-token');
      localStorage.setItem('refresh_token', 'not-a-token-either');
      localStorage.setItem('expires_on', String(Math.floor(Date.now() / 1000) + 3600));
    });
    await page.reload();
    await page.getByText('Sua sessão expirou. Entre novamente.').waitFor();
    await shot(page, 'session-expired');
  });
});
