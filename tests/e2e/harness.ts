import { mkdirSync, mkdtempSync } from 'node:fs';
import { basename, join } from 'node:path';
import { inflateRawSync } from 'node:zlib';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const URL = process.env.BV_URL ?? 'http://127.0.0.1:5000';
export const ADMIN_PASSWORD = process.env.BRIMVALE_ADMIN_PASSWORD ?? 'admin';
export const DEMO = process.env.BV_DEMO ?? '';
const ARTIFACTS = process.env.BV_ARTIFACTS ?? join(process.cwd(), 'artifacts');

/** A fresh headless Chromium profile; never a downloaded browser. */
export async function openBrowser(viewport = { width: 1366, height: 860 }): Promise<BrowserContext> {
  const base = process.env.BV_PROFILE ?? '/tmp';
  mkdirSync(base, { recursive: true });
  const profile = mkdtempSync(join(base, 'chromium-'));
  return chromium.launchPersistentContext(profile, {
    executablePath: process.env.BV_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport,
    locale: 'pt-BR',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** The first tab of a fresh browser. */
export async function firstPage(ctx: BrowserContext): Promise<Page> {
  return ctx.pages()[0] ?? (await ctx.newPage());
}

/** A fresh browser already signed in as the administrator. */
export async function openSignedIn(): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await openBrowser();
  const page = await firstPage(ctx);
  await signIn(page);
  return { ctx, page };
}

let shots = 0;
/** Saves a screenshot of the step under tests/artifacts/e2e. */
export async function shot(page: Page, name: string) {
  mkdirSync(ARTIFACTS, { recursive: true });
  // Let drawers and dialogs finish their transitions.
  await page.waitForTimeout(300);
  shots++;
  // Each test file runs in its own process: name the shots after the file.
  const file = basename(process.argv[1] ?? 'e2e').replace(/\.test\.ts$/, '');
  await page.screenshot({ path: join(ARTIFACTS, `${file}-${String(shots).padStart(2, '0')}-${name}.png`) });
}

export async function signIn(page: Page, user = 'admin', password = ADMIN_PASSWORD) {
  await page.goto(URL + '/');
  await page.getByLabel('Usuário').fill(user);
  await page.getByLabel('Senha', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Entrar' }).click();
  await page.getByRole('heading', { name: 'Topologias' }).waitFor();
}

let token: string | null = null;
async function adminToken() {
  if (token) return token;
  const res = await fetch(URL + '/oauth', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password: ADMIN_PASSWORD }),
  });
  if (!res.ok) throw new Error(`sign-in failed: ${res.status} ${await res.text()}`);
  token = ((await res.json()) as { access_token: string }).access_token;
  return token;
}

/** Calls the API as the administrator, for setting up and checking state; a FormData body goes as a multipart form. */
export async function api<T = unknown>(method: string, path: string, body?: unknown): Promise<{ status: number; body: T }> {
  const form = body instanceof FormData;
  const res = await fetch(URL + path, {
    method,
    headers: { Authorization: `Bearer ${await adminToken()}`, ...(body !== undefined && !form ? { 'Content-Type': 'application/json' } : {}) },
    body: body === undefined ? undefined : form ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let parsed: unknown = text;
  try {
    parsed = JSON.parse(text);
  } catch {
    /* plain text */
  }
  return { status: res.status, body: parsed as T };
}


/** The entries of a zip archive by name, inflated (the central directory's view; zip64 sizes honoured). */
export function readZip(buf: Buffer): Map<string, Buffer> {
  let eocd = -1;
  for (let i = buf.length - 22; i >= 0; i--) {
    if (buf.readUInt32LE(i) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Error('not a zip archive: no end of central directory');
  let count = buf.readUInt16LE(eocd + 10);
  let offset = buf.readUInt32LE(eocd + 16);
  if (offset === 0xffffffff || count === 0xffff) {
    const record = Number(buf.readBigUInt64LE(eocd - 20 + 8));
    count = Number(buf.readBigUInt64LE(record + 32));
    offset = Number(buf.readBigUInt64LE(record + 48));
  }
  const out = new Map<string, Buffer>();
  for (let n = 0; n < count; n++) {
    if (buf.readUInt32LE(offset) !== 0x02014b50) throw new Error(`bad central directory entry at ${offset}`);
    const method = buf.readUInt16LE(offset + 10);
    let compressed = buf.readUInt32LE(offset + 20);
    let size = buf.readUInt32LE(offset + 24);
    const nameLen = buf.readUInt16LE(offset + 28);
    const extraLen = buf.readUInt16LE(offset + 30);
    const commentLen = buf.readUInt16LE(offset + 32);
    let local = buf.readUInt32LE(offset + 42);
    const name = buf.toString('utf8', offset + 46, offset + 46 + nameLen);
    // Zip64 extra field: only the values marked 0xffffffff are there, in this order.
    for (let e = offset + 46 + nameLen; e < offset + 46 + nameLen + extraLen; ) {
      const id = buf.readUInt16LE(e);
      const len = buf.readUInt16LE(e + 2);
      if (id === 0x0001) {
        let p = e + 4;
        if (size === 0xffffffff) (size = Number(buf.readBigUInt64LE(p))), (p += 8);
        if (compressed === 0xffffffff) (compressed = Number(buf.readBigUInt64LE(p))), (p += 8);
        if (local === 0xffffffff) local = Number(buf.readBigUInt64LE(p));
      }
      e += 4 + len;
    }
    const data = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const raw = buf.subarray(data, data + compressed);
    const content = method === 0 ? Buffer.from(raw) : inflateRawSync(raw);
    if (content.length !== size) throw new Error(`${name}: ${content.length} bytes, the directory says ${size}`);
    out.set(name, content);
    offset += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}
