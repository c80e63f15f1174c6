import { createApiClient } from './client';

export { ApiError } from './errors';
export type { Session } from './session';
export type { Topology, TopologyEntry, TopologyLink, EnvironmentProperty, VersionInfo, TokenAnswer } from './types';

function browserStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const expiredListeners = new Set<() => void>();

/** The application's client: same origin, tokens in localStorage. */
export const api = createApiClient({
  storage: typeof window === 'undefined' ? null : browserStorage(),
  onSessionExpired: () => expiredListeners.forEach((l) => l()),
});

export function onSessionExpired(listener: () => void): () => void {
  expiredListeners.add(listener);
  return () => expiredListeners.delete(listener);
}

if (typeof window !== 'undefined') {
  // Sign-in, sign-out and refreshes made in another tab.
  window.addEventListener('storage', (e) => {
    if (e.key === null || ['access_token', 'refresh_token', 'expires_on'].includes(e.key)) api.reloadSession();
  });
}

/** String elements of a list field; anything else is ignored like the server does. */
export function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}
