import type { TokenAnswer } from './types';

/** The subset of the Web Storage API the session needs. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface Session {
  accessToken: string;
  refreshToken: string;
  /** Unix seconds. */
  expiresOn: number;
  tenantCode: string;
  tenantName: string;
  username: string;
}

const KEYS = {
  access: 'access_token',
  refresh: 'refresh_token',
  expires: 'expires_on',
  tenantCode: 'tenant_code',
  tenantName: 'tenant_name',
  username: 'username',
} as const;

/** Reads a user name out of the token's "user" claim, when it can. */
export function tokenUser(token: string): string {
  const part = token.split('.')[1];
  if (!part) return '';
  try {
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    const json = decodeURIComponent(
      Array.from(atob(b64.padEnd(b64.length + ((4 - (b64.length % 4)) % 4), '=')))
        .map((c) => '%' + c.charCodeAt(0).toString(16).padStart(2, '0'))
        .join(''),
    );
    const claims = JSON.parse(json) as { user?: unknown };
    return typeof claims.user === 'string' ? claims.user : '';
  } catch {
    return '';
  }
}

/**
 * The tokens kept in storage. A storage that throws (private windows, quota)
 * degrades to a session that lives only in memory.
 */
export class SessionStore {
  private cached: Session | null | undefined;
  private listeners = new Set<() => void>();
  private memory = new Map<string, string>();

  constructor(private readonly storage: KeyValueStore | null) {}

  private get(key: string): string | null {
    try {
      if (this.storage) return this.storage.getItem(key);
    } catch {
      /* fall back to memory */
    }
    return this.memory.get(key) ?? null;
  }

  private set(key: string, value: string | null): void {
    if (value === null) this.memory.delete(key);
    else this.memory.set(key, value);
    try {
      if (!this.storage) return;
      if (value === null) this.storage.removeItem(key);
      else this.storage.setItem(key, value);
    } catch {
      /* memory copy is enough */
    }
  }

  /** Current session, or null when signed out. Same object until it changes. */
  read(): Session | null {
    if (this.cached !== undefined) return this.cached;
    const accessToken = this.get(KEYS.access);
    const refreshToken = this.get(KEYS.refresh);
    if (!accessToken && !refreshToken) return (this.cached = null);
    const expires = Number(this.get(KEYS.expires));
    this.cached = {
      accessToken: accessToken ?? '',
      refreshToken: refreshToken ?? '',
      // Unknown expiry counts as expired so the first request refreshes.
      expiresOn: Number.isFinite(expires) ? expires : 0,
      tenantCode: this.get(KEYS.tenantCode) ?? '',
      tenantName: this.get(KEYS.tenantName) ?? '',
      username: this.get(KEYS.username) || tokenUser(accessToken ?? ''),
    };
    return this.cached;
  }

  save(answer: TokenAnswer, username?: string): Session {
    this.set(KEYS.access, answer.access_token);
    this.set(KEYS.refresh, answer.refresh_token);
    this.set(KEYS.expires, String(answer.expires_on));
    this.set(KEYS.tenantCode, answer.tenant_code ?? '');
    this.set(KEYS.tenantName, answer.tenant_name ?? '');
    const user = username || tokenUser(answer.access_token) || this.get(KEYS.username) || '';
    this.set(KEYS.username, user);
    this.changed();
    return this.read()!;
  }

  clear(): void {
    for (const key of Object.values(KEYS)) this.set(key, null);
    this.changed();
  }

  /** Another tab changed the storage. */
  reload(): void {
    this.changed();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    this.cached = undefined;
    for (const l of this.listeners) l();
  }
}
