import { ApiError, NETWORK_ERROR, SESSION_EXPIRED, errorFromResponse } from './errors';
import { SessionStore, type KeyValueStore, type Session } from './session';
import type { TokenAnswer } from './types';

export interface ClientOptions {
  /** Prefix of every API path; empty means the page's own origin. */
  baseUrl?: string;
  fetch?: typeof fetch;
  storage?: KeyValueStore | null;
  /** Clock in milliseconds. */
  now?: () => number;
  /** Refresh this many seconds before the access token expires. */
  refreshMarginSec?: number;
  /** Called once each time the session ends because it could not be renewed. */
  onSessionExpired?: () => void;
}

export interface RequestOptions {
  body?: unknown;
  /** Send the access token (and renew it when needed). Default true. */
  auth?: boolean;
  signal?: AbortSignal;
  headers?: Record<string, string>;
  /** Error statuses whose answer is returned instead of thrown (a report that says "invalid"). */
  acceptStatus?: number[];
}

const DEFAULT_MARGIN_SEC = 5 * 60;
// setTimeout stores its delay in 32 bits.
const MAX_TIMER_MS = 2 ** 31 - 1;

export type ApiClient = ReturnType<typeof createApiClient>;

export function createApiClient(opts: ClientOptions = {}) {
  const baseUrl = (opts.baseUrl ?? '').replace(/\/+$/, '');
  const doFetch: typeof fetch = opts.fetch ?? ((...args) => globalThis.fetch(...args));
  const now = opts.now ?? Date.now;
  const margin = opts.refreshMarginSec ?? DEFAULT_MARGIN_SEC;
  const store = new SessionStore(opts.storage === undefined ? null : opts.storage);
  let inflight: Promise<Session> | null = null;

  const nowSec = () => Math.floor(now() / 1000);

  async function send(method: string, path: string, ro: RequestOptions, token: string | null) {
    const headers: Record<string, string> = { Accept: 'application/json', ...ro.headers };
    let body: BodyInit | undefined;
    if (ro.body !== undefined) {
      if (ro.body instanceof FormData || ro.body instanceof Blob) {
        body = ro.body;
      } else {
        headers['Content-Type'] = 'application/json';
        body = JSON.stringify(ro.body);
      }
    }
    if (token) headers.Authorization = `Bearer ${token}`;
    try {
      return await doFetch(baseUrl + path, { method, headers, body, signal: ro.signal });
    } catch (e) {
      if (e instanceof DOMException && e.name === 'AbortError') throw e;
      throw new ApiError(0, NETWORK_ERROR);
    }
  }

  async function parse<T>(res: Response): Promise<T> {
    if (res.status === 204) return undefined as T;
    const text = await res.text();
    if (!text) return undefined as T;
    const type = res.headers.get('Content-Type') ?? '';
    if (type.includes('json')) return JSON.parse(text) as T;
    return text as T;
  }

  function expire(): ApiError {
    const had = store.read() !== null;
    store.clear();
    if (had) opts.onSessionExpired?.();
    return new ApiError(401, SESSION_EXPIRED, true);
  }

  async function doRefresh(): Promise<Session> {
    const current = store.read();
    if (!current?.refreshToken) throw expire();
    const res = await send('POST', '/refresh-token', { body: { refresh_token: current.refreshToken } }, null);
    // 400 and 401 both mean the refresh token is unusable.
    if (res.status === 400 || res.status === 401) throw expire();
    if (!res.ok) throw await errorFromResponse(res);
    const answer = await parse<TokenAnswer>(res);
    // Signed out while the refresh was on its way: do not resurrect the session.
    if (store.read()?.refreshToken !== current.refreshToken) {
      const after = store.read();
      if (!after) throw new ApiError(401, SESSION_EXPIRED, true);
      return after;
    }
    return store.save(answer, current.username);
  }

  /** Renews the tokens; concurrent callers share one request. */
  function refresh(): Promise<Session> {
    if (!inflight) {
      inflight = doRefresh().finally(() => {
        inflight = null;
      });
    }
    return inflight;
  }

  function needsRefresh(s: Session): boolean {
    return !s.accessToken || s.expiresOn - nowSec() <= margin;
  }

  /** An access token good for the next request, renewed when close to expiry. */
  async function freshToken(): Promise<string> {
    const s = store.read();
    if (!s) throw new ApiError(401, SESSION_EXPIRED, true);
    if (!needsRefresh(s)) return s.accessToken;
    try {
      return (await refresh()).accessToken;
    } catch (e) {
      // A server that cannot refresh right now must not block a token that still works.
      if (e instanceof ApiError && !e.sessionExpired && s.accessToken && s.expiresOn > nowSec()) {
        return s.accessToken;
      }
      throw e;
    }
  }

  /** A successful answer, unread: for text with headers and streamed bodies. */
  async function raw(method: string, path: string, ro: RequestOptions = {}): Promise<Response> {
    if (ro.auth === false) {
      const res = await send(method, path, ro, null);
      if (!res.ok && !ro.acceptStatus?.includes(res.status)) throw await errorFromResponse(res);
      return res;
    }
    const token = await freshToken();
    let res = await send(method, path, ro, token);
    if (res.status === 401) {
      // Another request may already have renewed the token meanwhile.
      const current = store.read();
      if (!current) throw new ApiError(401, SESSION_EXPIRED, true);
      const next = current.accessToken !== token ? current.accessToken : (await refresh()).accessToken;
      res = await send(method, path, ro, next);
      if (res.status === 401) {
        const err = await errorFromResponse(res, true);
        expire();
        throw err;
      }
    }
    if (!res.ok && !ro.acceptStatus?.includes(res.status)) throw await errorFromResponse(res);
    return res;
  }

  async function request<T = unknown>(method: string, path: string, ro: RequestOptions = {}): Promise<T> {
    return parse<T>(await raw(method, path, ro));
  }

  async function login(username: string, password: string): Promise<Session> {
    const answer = await request<TokenAnswer>('POST', '/oauth', { auth: false, body: { username, password } });
    return store.save(answer, username);
  }

  function logout(): void {
    store.clear();
  }

  /**
   * Keeps the tokens renewed while the page stays open without requests.
   * Returns a function that stops it.
   */
  function autoRefresh(): () => void {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const plan = () => {
      clearTimeout(timer);
      const s = store.read();
      if (stopped || !s) return;
      const delay = Math.min(MAX_TIMER_MS, Math.max(0, (s.expiresOn - margin) * 1000 - now()));
      timer = setTimeout(() => {
        refresh().catch(() => {
          // Transient failure: try again in a minute (an expired session stops the loop).
          if (!store.read()) return;
          clearTimeout(timer);
          timer = setTimeout(plan, 60_000);
        });
      }, delay);
    };
    const unsubscribe = store.subscribe(plan);
    plan();
    return () => {
      stopped = true;
      clearTimeout(timer);
      unsubscribe();
    };
  }

  return {
    request,
    raw,
    get: <T = unknown>(path: string, ro?: RequestOptions) => request<T>('GET', path, ro),
    post: <T = unknown>(path: string, body?: unknown, ro?: RequestOptions) => request<T>('POST', path, { ...ro, body }),
    put: <T = unknown>(path: string, body?: unknown, ro?: RequestOptions) => request<T>('PUT', path, { ...ro, body }),
    patch: <T = unknown>(path: string, body?: unknown, ro?: RequestOptions) =>
      request<T>('PATCH', path, { ...ro, body }),
    del: <T = unknown>(path: string, ro?: RequestOptions) => request<T>('DELETE', path, ro),
    login,
    logout,
    refresh,
    freshToken,
    autoRefresh,
    url: (path: string) => baseUrl + path,
    session: () => store.read(),
    subscribe: (listener: () => void) => store.subscribe(listener),
    reloadSession: () => store.reload(),
  };
}
