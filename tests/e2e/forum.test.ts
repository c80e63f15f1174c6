import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openBrowser, shot, signIn, URL } from './harness.ts';

describe('forum', async () => {
  let a: BrowserContext;
  let b: BrowserContext;
  let pa: Page;
  let pb: Page;
  before(async () => {
    a = await openBrowser();
    b = await openBrowser({ width: 390, height: 844 });
    pa = a.pages()[0] ?? (await a.newPage());
    pb = b.pages()[0] ?? (await b.newPage());
    await signIn(pa);
    await signIn(pb);
  });
  after(async () => {
    await a?.close();
    await b?.close();
  });

  it('delivers a message to every open browser and keeps it in the history', async () => {
    const text = `Mensagem e2e ${Date.now()}`;
    await pa.goto(URL + '/#/forum');
    await pb.goto(URL + '/#/forum');
    await pa.locator('[role="status"][data-state="connected"]').waitFor();
    await pb.locator('[role="status"][data-state="connected"]').waitFor();
    await pa.getByLabel('Mensagem').fill(text);
    await pa.getByLabel('Mensagem').press('Enter');
    await pa.getByText(text).waitFor();
    await pb.getByText(text).waitFor();
    await shot(pb, 'forum-received-on-phone');
    const { body } = await api<{ data: { content: string } }[]>('GET', '/get-forum');
    assert.ok(body.some((r) => r.data.content === text));
  });
});
