import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openBrowser, openSignedIn, shot, signIn, URL } from './harness.ts';

const TOPOLOGY = '9902';
const ENV = 'E2EPERM';
const GROUP = 'e2eops';
const USER = 'e2e.operador';

describe('users and rights', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    await api('DELETE', `/configs/${TOPOLOGY}`);
    await api('POST', '/configs', { id: TOPOLOGY, name: 'Permissões E2E', environments: [ENV], services: [] });
    await api('DELETE', `/users/${USER}`);
    await api('DELETE', `/groups/${GROUP}`);
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    await api('DELETE', `/environment_access/${TOPOLOGY}/${GROUP}/${ENV}`);
    await api('DELETE', `/users/${USER}`);
    await api('DELETE', `/groups/${GROUP}`);
    await api('DELETE', `/configs/${TOPOLOGY}`);
    await ctx?.close();
  });

  it('creates a group and a user in it', async () => {
    await page.goto(URL + '/#/usuarios');
    await page.getByRole('tab', { name: 'Grupos' }).click();
    await page.getByRole('button', { name: 'Novo grupo' }).click();
    let dialog = page.getByRole('dialog');
    await dialog.getByLabel('Identificador').fill(GROUP);
    await dialog.getByLabel('Nome').fill('Operadores E2E');
    await dialog.getByRole('button', { name: 'Salvar' }).click();
    await page.getByRole('cell', { name: GROUP, exact: true }).waitFor();

    await page.getByRole('tab', { name: 'Usuários' }).click();
    await page.getByRole('button', { name: 'Novo usuário' }).click();
    dialog = page.getByRole('dialog');
    await dialog.getByLabel('Usuário').fill(USER);
    await dialog.getByLabel('Senha').fill('Senha-e2e-1');
    await dialog.getByLabel('Nome').fill('Operador E2E');
    await dialog.getByRole('textbox', { name: 'Perfil' }).click();
    await page.getByRole('option', { name: /Operadores E2E/ }).click();
    await dialog.getByRole('button', { name: 'Criar usuário' }).click();
    await page.locator(`[data-user="${USER}"]`).waitFor();
    await shot(page, 'users-created');
    const { body } = await api<{ role: string }>('GET', `/users/${USER}`);
    assert.equal(body.role, GROUP);
  });

  it('grants the group a right on an environment through the matrix', async () => {
    await page.getByRole('tab', { name: 'Permissões' }).click();
    await page.getByRole('textbox', { name: 'Topologia' }).click();
    await page.getByRole('option', { name: new RegExp(`\\(${TOPOLOGY}\\)`) }).click();
    const cell = page.locator(`[data-row="environment:${ENV}"] [data-group="${GROUP}"]`);
    await cell.getByRole('checkbox', { name: /Alterar chaves INI/ }).check();
    await page.getByText('1 alteração não salva').waitFor();
    await shot(page, 'users-matrix-edited');
    await page.getByRole('button', { name: 'Salvar permissões' }).click();
    await page.getByText('1 permissão salva.').waitFor();
    const { body } = await api<Record<string, unknown>[]>('GET', `/environment_access/${TOPOLOGY}/${GROUP}`);
    const row = body.find((r) => String(r.environment).toUpperCase() === ENV);
    assert.ok(row, 'row stored');
    assert.equal(row.allow04, 1);
    assert.equal(row.allow01, 0);
  });

  it('shows the matrix as cards with rights in words at phone width', async () => {
    const phone = await openBrowser({ width: 390, height: 844 });
    try {
      const p = phone.pages()[0] ?? (await phone.newPage());
      await signIn(p);
      await p.goto(URL + '/#/usuarios');
      await p.getByRole('tab', { name: 'Permissões' }).click();
      await p.getByRole('textbox', { name: 'Topologia' }).click();
      await p.getByRole('option', { name: new RegExp(`\\(${TOPOLOGY}\\)`) }).click();
      const cards = p.getByTestId('permission-cards');
      await cards.waitFor();
      assert.equal(await p.locator('table [data-row]').count(), 0, 'no table at phone width');
      const width = await p.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `the page is ${width} px wide`);

      // The right granted through the matrix before reads as a checked box named in words.
      const card = p.locator(`[data-row="environment:${ENV}"] [data-group="${GROUP}"]`);
      assert.equal(await card.getByRole('checkbox', { name: /Alterar chaves INI/ }).getAttribute('aria-checked'), 'true');
      await card.getByText('Alterar chaves INI (propriedades)').waitFor();
      const compile = card.getByRole('checkbox', { name: /Compilar, gerar e aplicar patch/ });
      await compile.click();
      await p.getByText('1 alteração não salva').waitFor();

      const small = await p.evaluate(() =>
        [...document.querySelectorAll('main button, main a, main [role="button"], main [role="checkbox"], main [role="tab"]')]
          .filter((el) => (el as HTMLElement).offsetParent !== null)
          .map((el) => ({ label: el.getAttribute('aria-label') ?? el.textContent?.trim() ?? '', r: el.getBoundingClientRect() }))
          .filter((x) => x.r.width < 40 || x.r.height < 40)
          .map((x) => `${x.label} ${Math.round(x.r.width)}x${Math.round(x.r.height)}`),
      );
      assert.deepEqual(small, [], 'touch targets under 40 px');
      await shot(p, 'users-matrix-phone');

      await p.getByRole('button', { name: 'Salvar permissões' }).click();
      await p.getByText('1 permissão salva.').waitFor();
      const { body } = await api<Record<string, unknown>[]>('GET', `/environment_access/${TOPOLOGY}/${GROUP}`);
      const row = body.find((r) => String(r.environment).toUpperCase() === ENV);
      assert.equal(row?.allow02, 1);
      assert.equal(row?.allow04, 1);
    } finally {
      await phone.close();
    }
  });

  it('gives the new user a console without administrator screens', async () => {
    const other = await openBrowser({ width: 390, height: 844 });
    try {
      const p = other.pages()[0] ?? (await other.newPage());
      await signIn(p, USER, 'Senha-e2e-1');
      await p.goto(URL + '/#/configuracao');
      await p.getByText('Somente administradores alteram o cadastro').waitFor();
      assert.equal(await p.getByRole('button', { name: 'Nova topologia' }).count(), 0);
      await p.getByRole('button', { name: 'Abrir menu' }).click();
      await p.getByRole('link', { name: /Log de ações/ }).waitFor();
      assert.equal(await p.getByRole('link', { name: /Usuários e permissões/ }).count(), 0);
      await shot(p, 'users-operator-menu');
    } finally {
      await other.close();
    }
  });
});
