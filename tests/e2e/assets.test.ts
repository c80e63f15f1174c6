import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, CDPSession, Page } from 'playwright-core';
import { firstPage, openBrowser, URL } from './harness.ts';

interface Transfer {
  url: string;
  status: number;
  bytes: number;
  fromCache: boolean;
  encoding: string;
  wireStatus?: number;
}

/** Records every request of the page with the bytes it took on the wire, as Chromium counts them. */
async function recordNetwork(ctx: BrowserContext, page: Page) {
  const cdp: CDPSession = await ctx.newCDPSession(page);
  await cdp.send('Network.enable');
  const byId = new Map<string, Transfer>();
  cdp.on('Network.responseReceived', (e) => {
    const t = byId.get(e.requestId) ?? { url: e.response.url, status: 0, bytes: 0, fromCache: false, encoding: '' };
    t.url = e.response.url;
    t.status = e.response.status;
    t.fromCache ||= !!(e.response.fromDiskCache || e.response.fromPrefetchCache);
    t.encoding = String(Object.entries(e.response.headers).find(([k]) => k.toLowerCase() === 'content-encoding')?.[1] ?? '');
    byId.set(e.requestId, t);
  });
  // What came over the wire: Chromium reports a revalidated entry with the
  // cached 200, the raw 304 arrives only here.
  cdp.on('Network.responseReceivedExtraInfo', (e) => {
    const t = byId.get(e.requestId) ?? { url: '', status: 0, bytes: 0, fromCache: false, encoding: '' };
    t.wireStatus = e.statusCode;
    byId.set(e.requestId, t);
  });
  cdp.on('Network.requestServedFromCache', (e) => {
    const t = byId.get(e.requestId);
    if (t) t.fromCache = true;
    else byId.set(e.requestId, { url: '', status: 200, bytes: 0, fromCache: true, encoding: '' });
  });
  cdp.on('Network.loadingFinished', (e) => {
    const t = byId.get(e.requestId);
    if (t) t.bytes = e.encodedDataLength;
  });
  return {
    transfers: () => [...byId.values()],
    clear: () => byId.clear(),
  };
}

// Files of the built application (the entry page, its hashed assets, icons);
// API answers such as the tenant logo are not assets.
const isAsset = (url: string) => {
  const u = new globalThis.URL(url);
  return u.origin === URL && (u.pathname === '/' || u.pathname.startsWith('/assets/') || /^\/[\w.-]+\.(ico|png|svg|json|txt)$/.test(u.pathname));
};

describe('assets on the wire', () => {
  let ctx: BrowserContext;
  let page: Page;
  before(async () => {
    ctx = await openBrowser();
    page = await firstPage(ctx);
  });
  after(async () => ctx?.close());

  it('a cold sign-in page transfers at most 200 KB, compressed', async () => {
    const net = await recordNetwork(ctx, page);
    await page.goto(URL + '/', { waitUntil: 'networkidle' });
    await page.getByRole('button', { name: 'Entrar' }).waitFor();
    const all = net.transfers();
    const total = all.reduce((n, t) => n + t.bytes, 0);
    const report = all.map((t) => `${t.status} ${t.bytes} ${t.encoding || '-'} ${t.url}`).join('\n');
    console.log(`cold sign-in page: ${total} bytes in ${all.length} requests\n${report}`);
    assert.ok(total <= 200_000, `cold sign-in page took ${total} bytes:\n${report}`);
    const scripts = all.filter((t) => /\.(js|css)$/.test(t.url));
    assert.ok(scripts.length > 0, report);
    for (const t of scripts) assert.equal(t.encoding, 'br', `${t.url} sent without brotli`);
  });

  it('a reload asks again only for the entry page, which answers 304', async () => {
    const net = await recordNetwork(ctx, page);
    await page.reload({ waitUntil: 'networkidle' });
    await page.getByRole('button', { name: 'Entrar' }).waitFor();
    const assets = net.transfers().filter((t) => t.url && isAsset(t.url));
    const report = assets.map((t) => `${t.wireStatus ?? '-'} ${t.bytes} ${t.fromCache ? 'cache' : 'network'} ${t.url}`).join('\n');
    console.log(`reload:\n${report}`);
    const entry = assets.filter((t) => new globalThis.URL(t.url).pathname === '/');
    assert.equal(entry.length, 1, report);
    assert.equal(entry[0].wireStatus, 304, report);
    // Scripts and styles come from the memory or disk cache (often without any
    // network event at all); none of them may be asked for again.
    const others = assets.filter((t) => new globalThis.URL(t.url).pathname !== '/');
    for (const t of others) assert.ok(t.fromCache && t.wireStatus === undefined, `${t.url} went to the network on reload:\n${report}`);
    const bytes = assets.reduce((n, t) => n + (t.fromCache ? 0 : t.bytes), 0);
    console.log(`reload: ${bytes} bytes of assets over the wire`);
  });
});
