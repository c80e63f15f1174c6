import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

interface Status {
  Name: string;
  Status: string;
}
interface Topology {
  id: string;
  name: string;
  services?: string[];
  exclusive_mode_services?: string[];
}

const LIVE: Record<string, string> = { running: 'Running', stopped: 'Stopped' };

/** Polls the server until every service of the dialog is in the state the dialog reported. */
async function liveStates(topology: string, want: Map<string, string>) {
  let last: Status[] = [];
  for (let i = 0; i < 100; i++) {
    last = (await api<Status[]>('GET', `/get-services/${encodeURIComponent(topology)}`)).body;
    if ([...want].every(([name, status]) => last.find((s) => s.Name === name)?.Status === status)) return last;
    await new Promise((ok) => setTimeout(ok, 200));
  }
  return last;
}

describe('exclusive mode', () => {
  let ctx: BrowserContext;
  let page: Page;
  let t: Topology;
  before(async () => {
    const { body } = await api<Topology[]>('GET', '/configs');
    // The demo's production topology keeps its DbAccess in both lists.
    t = body.find((x) => x.exclusive_mode_services?.length && x.services?.some((s) => x.exclusive_mode_services!.includes(s)))!;
    assert.ok(t, 'a topology whose exclusive service is also one of its services');
    ({ ctx, page } = await openSignedIn());
  });
  after(async () => {
    // Leave every service of the topology running for the other tests.
    await api('POST', `/exclusive-mode-off/${encodeURIComponent(t.id)}`);
    for (const s of t.services ?? []) await api('POST', '/start-service', { serviceName: s });
    await ctx?.close();
  });

  for (const step of [
    { menu: 'Ativar modo exclusivo', confirm: 'Ativar', sentence: 'Modo exclusivo ativado' },
    { menu: 'Desativar modo exclusivo', confirm: 'Desativar', sentence: 'Modo exclusivo desativado' },
  ]) {
    it(`${step.menu}: every service ends as the result dialog says`, async () => {
      await page.goto(URL + '/#/topologias');
      const panel = page.locator(`[data-topology="${t.id}"]`);
      await panel.getByRole('button', { name: 'Ações', exact: true }).click();
      await page.getByRole('menuitem', { name: step.menu }).click();
      const ask = page.getByRole('dialog', { name: step.menu });
      await ask.waitFor();
      // The question opens with the safe answer focused, even though a menu opened it.
      await page.waitForFunction(() => document.activeElement?.textContent === 'Cancelar');
      await ask.getByRole('button', { name: step.confirm, exact: true }).click();

      const outcomes = page.getByTestId('outcomes');
      await outcomes.waitFor({ timeout: 90_000 });
      await page.getByText(`${step.sentence} em ${t.name}.`).waitFor();
      await shot(page, `exclusive-${step.confirm.toLowerCase()}`);
      const reported = new Map<string, string>();
      for (const row of await outcomes.locator('[data-service]').all()) {
        const final = (await row.getAttribute('data-final'))!;
        assert.ok(final in LIVE, `${await row.getAttribute('data-service')} reported as ${final}`);
        reported.set((await row.getAttribute('data-service'))!, LIVE[final]);
      }
      // A service in both lists is reported once, with the state its last step left.
      const both = t.exclusive_mode_services!.find((s) => t.services!.includes(s))!;
      assert.equal(reported.get(both), step.confirm === 'Ativar' ? 'Running' : 'Stopped');
      assert.deepEqual([...reported.keys()].sort(), [...new Set([...t.services!, ...t.exclusive_mode_services!])].sort());

      const live = await liveStates(t.id, reported);
      for (const [name, status] of reported) assert.equal(live.find((s) => s.Name === name)?.Status, status, `${name} live`);
      await page.getByRole('dialog').getByRole('button', { name: 'Fechar' }).click();
    });
  }
});
