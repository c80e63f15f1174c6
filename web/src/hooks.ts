import { useSyncExternalStore } from 'react';
import { api, type Session } from './api';

export function useSession(): Session | null {
  return useSyncExternalStore(api.subscribe, api.session, () => null);
}

function subscribeHash(listener: () => void) {
  window.addEventListener('hashchange', listener);
  return () => window.removeEventListener('hashchange', listener);
}

const readHash = () => window.location.hash.replace(/^#/, '') || '/';

/**
 * Path part of the location hash ("#/topologias" → "/topologias"). The server
 * serves the page only at "/", so sections live in the hash.
 */
export function useHashPath(): string {
  return useSyncExternalStore(subscribeHash, readHash, () => '/');
}

export function navigate(path: string) {
  window.location.hash = path;
}
