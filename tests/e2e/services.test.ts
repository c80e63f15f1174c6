import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

interface Status {
  Name: string;
  Status: string;
}

/**
 * A topology with a running service that the test may stop and start again;
 * not one the monitor keeps always on, which it could restart mid-test.
 */
async function findRunning(): Promise<{ topology: string; service: string } | null> {
  const { body } = await api<{ id: string; services?: string[]; services_always_on?: string[] }[]>('GET', '/configs');
  for (const t of body) {
    if (!t.services?.length) continue;
    const r = await api<Status[]>('GET', `/get-services/${encodeURIComponent(t.id)}`);
    const keep = new Set(t.services_always_on ?? []);
    const s = Array.isArray(r.body) ? r.body.find((x) => x.Status === 'Running' && !keep.has(x.Name)) : undefined;
    if (s) return { topology: t.id, service: s.Name };
  }
  return null;
}

describe('live service states', () => {
  let target: { topology: string; service: string } | null = null;
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    target = await findRunning();
    assert.ok(target, 'a running service the monitor does not keep on');
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    if (target) await api('POST', '/start-service', { serviceName: target.service });
    await ctx?.close();
  });

  it('stops a service after confirmation and shows its new state', async () => {
    const { topology, service } = target!;
    await page.goto(URL + '/#/topologias');
    const row = page.locator(`[data-topology="${topology}"] [data-service="${service}"]`);
    await row.locator('[data-status="Running"]').waitFor();
    await shot(page, 'services-running');
    await row.getByRole('button', { name: `Parar ${service}`, exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(service).first().waitFor();
    await shot(page, 'services-confirm-stop');
    await dialog.getByRole('button', { name: 'Parar', exact: true }).click();
    await row.locator('[data-status="Stopped"]').waitFor({ timeout: 60_000 });
    await shot(page, 'services-stopped');
    const r = await api<Status[]>('GET', `/get-services/${encodeURIComponent(topology)}`);
    assert.equal(r.body.find((s) => s.Name === service)?.Status, 'Stopped');

    await row.getByRole('button', { name: `Iniciar ${service}`, exact: true }).click();
    await row.locator('[data-status="Running"]').waitFor({ timeout: 60_000 });
  });
});
