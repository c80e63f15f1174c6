import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApiClient } from './client';
import { ApiError, SESSION_EXPIRED } from './errors';
import type { KeyValueStore } from './session';

const T0 = 1_800_000_000; // "now", Unix seconds
const MARGIN = 300;

class MemoryStorage implements KeyValueStore {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, String(v));
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

interface Call {
  method: string;
  path: string;
  token: string | null;
  body: unknown;
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body) + '\n', { status, headers: { 'Content-Type': 'application/json' } });

/**
 * A stand-in for the server: accepts the access tokens in `valid`, hands out
 * A1, A2, ... on refresh, and answers protected GETs with {"ok": token}.
 */
function fakeServer(opts: { expiresIn?: number; stored?: Record<string, string> } = {}) {
  const storage = new MemoryStorage();
  const seeded = {
    access_token: 'A0',
    refresh_token: 'R0',
    expires_on: String(T0 + (opts.expiresIn ?? 3600)),
    tenant_name: 'ACME',
    tenant_code: 'T01',
    username: 'maria',
    ...opts.stored,
  };
  for (const [k, v] of Object.entries(seeded)) if (v !== '') storage.setItem(k, v);

  const state = {
    valid: new Set(['A0']),
    issued: 0,
    calls: [] as Call[],
    /** Replaces the refresh answer when set. */
    refreshAnswer: null as null | (() => Response | Promise<Response>),
    /** Holds refresh answers until released. */
    gate: null as null | Promise<void>,
    /** Paths whose answers wait for the promise. */
    holds: new Map<string, Promise<void>>(),
    now: T0 * 1000,
  };

  const fetchFn = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    const path = String(url);
    const headers = (init?.headers ?? {}) as Record<string, string>;
    const auth = headers.Authorization ?? null;
    const token = auth?.startsWith('Bearer ') ? auth.slice(7) : null;
    const body = init?.body ? JSON.parse(String(init.body)) : undefined;
    state.calls.push({ method: init?.method ?? 'GET', path, token, body });
    await state.holds.get(path);

    if (path === '/refresh-token') {
      if (state.gate) await state.gate;
      if (state.refreshAnswer) return state.refreshAnswer();
      if (body?.refresh_token !== `R${state.issued}`) return json(401, { error: 'Invalid refresh token!' });
      state.issued++;
      const access = `A${state.issued}`;
      state.valid.add(access);
      return json(200, {
        access_token: access,
        refresh_token: `R${state.issued}`,
        expires_on: Math.floor(state.now / 1000) + 172800,
        tenant_code: 'T01',
        tenant_name: 'ACME',
      });
    }
    if (path === '/oauth') {
      if (body.username === 'maria' && body.password === 'certa') {
        state.valid.add('L1');
        return json(200, {
          access_token: 'L1',
          refresh_token: 'LR1',
          expires_on: T0 + 172800,
          tenant_code: 'T01',
          tenant_name: 'ACME',
        });
      }
      return json(401, { error: 'Invalid username or password' });
    }
    if (!token) return json(401, { message: 'Token is missing!' });
    if (!state.valid.has(token)) return json(401, { message: 'Token has expired!' });
    return json(200, { ok: token });
  });

  const onSessionExpired = vi.fn();
  const client = createApiClient({
    fetch: fetchFn as unknown as typeof fetch,
    storage,
    now: () => state.now,
    refreshMarginSec: MARGIN,
    onSessionExpired,
  });
  const refreshes = () => state.calls.filter((c) => c.path === '/refresh-token').length;
  const gated = () => {
    let release!: () => void;
    state.gate = new Promise<void>((r) => (release = r));
    return release;
  };
  return { client, storage, state, fetchFn, onSessionExpired, refreshes, gated };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('refresh before expiry', () => {
  it.each([
    { case: 'an hour left', stored: { expires_on: String(T0 + 3600) }, refresh: false },
    { case: 'just outside the margin', stored: { expires_on: String(T0 + MARGIN + 1) }, refresh: false },
    { case: 'exactly at the margin', stored: { expires_on: String(T0 + MARGIN) }, refresh: true },
    { case: 'inside the margin', stored: { expires_on: String(T0 + 10) }, refresh: true },
    { case: 'already expired', stored: { expires_on: String(T0 - 10) }, refresh: true },
    { case: 'expiry unreadable', stored: { expires_on: 'soon' }, refresh: true },
  ])('$case → refresh: $refresh', async ({ stored, refresh }) => {
    const s = fakeServer({ stored });
    const answer = await s.client.get<{ ok: string }>('/configs');
    expect(s.refreshes()).toBe(refresh ? 1 : 0);
    expect(answer.ok).toBe(refresh ? 'A1' : 'A0');
    if (refresh) {
      // The refresh went out first and carried the stored refresh token.
      expect(s.state.calls[0]).toMatchObject({ method: 'POST', path: '/refresh-token', body: { refresh_token: 'R0' } });
    }
  });

  it('stores the renewed tokens and keeps user and tenant', async () => {
    const s = fakeServer({ expiresIn: 60 });
    await s.client.get('/version');
    expect(s.storage.getItem('access_token')).toBe('A1');
    expect(s.storage.getItem('refresh_token')).toBe('R1');
    expect(s.storage.getItem('expires_on')).toBe(String(T0 + 172800));
    expect(s.client.session()).toMatchObject({ username: 'maria', tenantName: 'ACME', expiresOn: T0 + 172800 });
  });

  it('shares one refresh among concurrent requests', async () => {
    const s = fakeServer({ expiresIn: 30 });
    const release = s.gated();
    const pending = Promise.all([s.client.get('/a'), s.client.get('/b'), s.client.post('/c', { x: 1 })]);
    await Promise.resolve();
    release();
    const answers = (await pending) as { ok: string }[];
    expect(s.refreshes()).toBe(1);
    expect(answers.map((a) => a.ok)).toEqual(['A1', 'A1', 'A1']);
    // A later refresh is a new request, not the settled one.
    s.state.now += 172800 * 1000;
    await s.client.get('/d');
    expect(s.refreshes()).toBe(2);
  });

  it('goes on with a still valid token when the refresh fails for another reason', async () => {
    const s = fakeServer({ expiresIn: 60 });
    s.state.refreshAnswer = () => json(500, { error: 'Token generation failed' });
    const answer = await s.client.get<{ ok: string }>('/configs');
    expect(answer.ok).toBe('A0');
    expect(s.storage.getItem('access_token')).toBe('A0');
    expect(s.onSessionExpired).not.toHaveBeenCalled();
  });

  it('surfaces the refresh failure when the access token has run out', async () => {
    const s = fakeServer({ expiresIn: -5 });
    s.state.refreshAnswer = () => json(500, { error: 'Token generation failed' });
    await expect(s.client.get('/configs')).rejects.toMatchObject({ status: 500, message: 'Token generation failed' });
    expect(s.client.session()).not.toBeNull();
  });
});

describe('401 handling', () => {
  it('refreshes once on a 401 and retries the request', async () => {
    const s = fakeServer();
    s.state.valid.clear(); // e.g. the server restarted with another key
    const answer = await s.client.get<{ ok: string }>('/configs');
    expect(answer.ok).toBe('A1');
    expect(s.state.calls.map((c) => `${c.path} ${c.token ?? '-'}`)).toEqual([
      '/configs A0',
      '/refresh-token -',
      '/configs A1',
    ]);
  });

  it('concurrent 401s lead to a single refresh', async () => {
    const s = fakeServer();
    s.state.valid.clear();
    const answers = (await Promise.all(['/a', '/b', '/c'].map((p) => s.client.get(p)))) as { ok: string }[];
    expect(s.refreshes()).toBe(1);
    expect(answers.every((a) => a.ok === 'A1')).toBe(true);
  });

  it('a late 401 for a token already replaced retries without another refresh', async () => {
    const s = fakeServer();
    s.state.valid.clear();
    let release!: () => void;
    s.state.holds.set('/slow', new Promise<void>((r) => (release = r)));
    const slow = s.client.get<{ ok: string }>('/slow');
    expect(await s.client.get('/fast')).toEqual({ ok: 'A1' });
    release();
    expect(await slow).toEqual({ ok: 'A1' });
    expect(s.refreshes()).toBe(1);
  });

  it('a 401 that survives the refresh ends the session with the server message', async () => {
    const s = fakeServer();
    s.state.valid.clear();
    s.state.refreshAnswer = () =>
      json(200, { access_token: 'BAD', refresh_token: 'R9', expires_on: T0 + 9999, tenant_code: '', tenant_name: '' });
    const err = await s.client.get('/configs').catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status: 401, message: 'Token has expired!', sessionExpired: true });
    expect(s.refreshes()).toBe(1);
    expect(s.client.session()).toBeNull();
    expect(s.storage.map.size).toBe(0);
    expect(s.onSessionExpired).toHaveBeenCalledTimes(1);
  });

  it.each([
    { status: 401, body: { error: 'Invalid refresh token!' } },
    { status: 400, body: { error: 'Refresh token is missing!' } },
  ])('a refresh refused with $status ends the session', async ({ status, body }) => {
    const s = fakeServer();
    s.state.valid.clear();
    s.state.refreshAnswer = () => json(status, body);
    await expect(s.client.get('/configs')).rejects.toMatchObject({ status: 401, sessionExpired: true });
    expect(s.client.session()).toBeNull();
    expect(s.onSessionExpired).toHaveBeenCalledTimes(1);
  });

  it('without a refresh token the session ends without asking the server', async () => {
    const s = fakeServer({ expiresIn: 10, stored: { refresh_token: '' } });
    await expect(s.client.get('/configs')).rejects.toMatchObject({ message: SESSION_EXPIRED });
    expect(s.state.calls).toEqual([]);
    expect(s.onSessionExpired).toHaveBeenCalledTimes(1);
  });

  it('a failed sign-in is an ordinary error, not an expired session', async () => {
    const s = fakeServer();
    await expect(s.client.login('maria', 'errada')).rejects.toMatchObject({
      status: 401,
      message: 'Invalid username or password',
      sessionExpired: false,
    });
    expect(s.refreshes()).toBe(0);
    expect(s.onSessionExpired).not.toHaveBeenCalled();
    expect(s.storage.getItem('access_token')).toBe('A0');
  });

  it('signing out while a refresh is on its way keeps the user signed out', async () => {
    const s = fakeServer({ expiresIn: 10 });
    const release = s.gated();
    const pending = s.client.get('/configs').catch((e) => e);
    await Promise.resolve();
    s.client.logout();
    release();
    expect(await pending).toMatchObject({ sessionExpired: true });
    expect(s.client.session()).toBeNull();
    expect(s.storage.map.size).toBe(0);
  });
});

describe('answers and errors', () => {
  const plain = (status: number, text: string) =>
    new Response(text, { status, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });

  it.each([
    { res: () => json(400, { error: 'Invalid JSON' }), status: 400, message: 'Invalid JSON' },
    { res: () => json(403, { message: 'Forbidden' }), status: 403, message: 'Forbidden' },
    { res: () => plain(404, '404 page not found\n'), status: 404, message: '404 page not found' },
    { res: () => new Response('', { status: 502 }), status: 502, message: 'Erro HTTP 502' },
  ])('$status answer gives "$message"', async ({ res, status, message }) => {
    const client = createApiClient({ fetch: async () => res(), storage: new MemoryStorage() });
    await expect(client.get('/x', { auth: false })).rejects.toMatchObject({ status, message });
  });

  it('returns an accepted error status to the caller instead of throwing', async () => {
    const report = { valid: false, errors: ['Arquivo não existe: /x.ini'], warnings: [], file_path: '/x.ini' };
    const client = createApiClient({ fetch: async () => json(422, report), storage: new MemoryStorage() });
    await expect(client.request('POST', '/validate-ini', { auth: false, acceptStatus: [422] })).resolves.toEqual(report);
    await expect(client.request('POST', '/validate-ini', { auth: false })).rejects.toMatchObject({ status: 422 });
  });

  it('an unreachable server is status 0', async () => {
    const client = createApiClient({
      fetch: async () => {
        throw new TypeError('Failed to fetch');
      },
    });
    await expect(client.get('/x', { auth: false })).rejects.toMatchObject({ status: 0 });
  });

  it('sign-in keeps the token answer and the user name', async () => {
    const s = fakeServer({ stored: { access_token: '', refresh_token: '' } });
    expect(s.client.session()).toBeNull();
    const session = await s.client.login('maria', 'certa');
    expect(session).toMatchObject({ accessToken: 'L1', refreshToken: 'LR1', tenantName: 'ACME', username: 'maria' });
    expect(s.state.calls[0]).toMatchObject({ path: '/oauth', token: null, body: { username: 'maria', password: 'certa' } });
    expect(s.storage.getItem('expires_on')).toBe(String(T0 + 172800));
  });

  it('notifies subscribers on sign-in and sign-out', async () => {
    const s = fakeServer({ stored: { access_token: '', refresh_token: '' } });
    const seen: (string | null)[] = [];
    s.client.subscribe(() => seen.push(s.client.session()?.accessToken ?? null));
    await s.client.login('maria', 'certa');
    s.client.logout();
    expect(seen).toEqual(['L1', null]);
  });
});

describe('autoRefresh', () => {
  it('renews the tokens shortly before expiry without any request', async () => {
    vi.useFakeTimers();
    const s = fakeServer({ expiresIn: 3600 });
    const stop = s.client.autoRefresh();
    await vi.advanceTimersByTimeAsync((3600 - MARGIN - 1) * 1000);
    expect(s.refreshes()).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.refreshes()).toBe(1);
    expect(s.storage.getItem('access_token')).toBe('A1');
    stop();
    await vi.advanceTimersByTimeAsync(3 * 86400 * 1000);
    expect(s.refreshes()).toBe(1);
  });
});
