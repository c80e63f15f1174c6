import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

type Check = { id: string; severity: string; items: { location: string; detail: string }[] | null };
type Report = { grade: string; checks: Check[] };

describe('audit', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    await ctx?.close();
  });

  it('grades the demo topologies: the clean one green, the planted faults red', async () => {
    const ok = await api<Report>('GET', '/audit-topology/auditoria_ok');
    assert.equal(ok.status, 200);
    assert.deepEqual(
      ok.body.checks.filter((c) => c.severity !== 'green').map((c) => c.id),
      [],
      JSON.stringify(ok.body, null, 2),
    );
    const bad = await api<Report>('GET', '/audit-topology/auditoria_falhas');
    assert.equal(bad.body.grade, 'red');
    const sev = Object.fromEntries(bad.body.checks.map((c) => [c.id, c.severity]));
    assert.deepEqual(
      {
        principal: sev.principal_environment,
        sourcepath: sev.sourcepath_exists,
        dbapi: sev['shared_dbapi.so'],
        balancer: sev.balance_targets,
        services: sev.service_ini_registered,
      },
      { principal: 'red', sourcepath: 'red', dbapi: 'yellow', balancer: 'yellow', services: 'red' },
    );
  });

  it('shows the grade and every check with its items', async () => {
    await page.goto(URL + '/#/auditoria?tenant=auditoria_ok');
    await page.getByRole('heading', { name: 'Auditoria' }).waitFor();
    await page.getByRole('button', { name: 'Auditar agora' }).click();
    await page.getByText('Resultado da auditoria feita agora.').waitFor();
    assert.equal(await page.getByLabel('Nota geral').innerText(), 'Sem problemas');
    assert.equal(await page.locator('[data-check]').count(), 12);
    await shot(page, 'audit-green');

    await page.goto(URL + '/#/auditoria?tenant=auditoria_falhas');
    await page.getByRole('button', { name: 'Auditar agora' }).click();
    await page.getByText('Resultado da auditoria feita agora.').waitFor();
    assert.equal(await page.getByLabel('Nota geral').innerText(), 'Problemas');
    const services = page.locator('[data-check="service_ini_registered"]');
    await services.getByText('totvs_audf_extra').waitFor();
    await page.locator('[data-check="principal_environment"]').getByText('app_environment=AUDFALHA2').waitFor();
    await page.locator('[data-check="balance_targets"]').getByText(/porta 3399 não configurada/).waitFor();
    await shot(page, 'audit-faults');
  });

  it('lets an administrator queue a fresh snapshot', async () => {
    await page.goto(URL + '/#/auditoria?tenant=auditoria_falhas');
    await page.getByRole('button', { name: 'Atualizar instantâneo' }).click();
    await page.getByText(/Auditoria enfileirada|já está na fila/).waitFor();
    const snap = await api<{ topology_id: string; stale: boolean }>('GET', '/audit-snapshot/auditoria_falhas');
    assert.equal(snap.status, 200);
    assert.equal(snap.body.topology_id, 'auditoria_falhas');
  });
});
