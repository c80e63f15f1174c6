import { useEffect, useSyncExternalStore } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api, type Session } from './api';
import { getOwnTopologyAccess, getTopologies, getUser } from './api/endpoints';
import { keys } from './api/keys';

export function useSession(): Session | null {
  return useSyncExternalStore(api.subscribe, api.session, () => null);
}

function subscribeHash(listener: () => void) {
  window.addEventListener('hashchange', listener);
  return () => window.removeEventListener('hashchange', listener);
}

const readHash = () => window.location.hash.replace(/^#/, '') || '/';

/**
 * Path part of the location hash ("#/topologias?x=1" → "/topologias"). The
 * server serves the page only at "/", so sections live in the hash.
 */
export function useHashPath(): string {
  const h = useSyncExternalStore(subscribeHash, readHash, () => '/');
  const q = h.indexOf('?');
  return q < 0 ? h : h.slice(0, q);
}

/** Query part of the location hash. */
export function useHashParams(): URLSearchParams {
  const h = useSyncExternalStore(subscribeHash, readHash, () => '/');
  const q = h.indexOf('?');
  return new URLSearchParams(q < 0 ? '' : h.slice(q + 1));
}

export function navigate(path: string) {
  window.location.hash = path;
}

// Screens with unsaved work register here; leaving the section asks first.
const leaveGuards = new Set<{ title: string; message: string }>();
const sectionOf = (hash: string) => {
  const h = hash.replace(/^#/, '') || '/';
  const q = h.indexOf('?');
  return q < 0 ? h : h.slice(0, q);
};
let shownHash = typeof window === 'undefined' ? '' : window.location.hash;
let asking = false;

if (typeof window !== 'undefined') {
  // Registered before any screen subscribes to the hash, so a refused move
  // is undone before the screen with the unsaved work is taken away.
  window.addEventListener('hashchange', (e) => {
    const next = window.location.hash;
    const guard = [...leaveGuards][0];
    if (!guard || sectionOf(next) === sectionOf(shownHash)) {
      shownHash = next;
      return;
    }
    e.stopImmediatePropagation();
    history.replaceState(null, '', shownHash || '#/');
    if (asking) return;
    asking = true;
    import('./components/ui/confirm')
      .then(({ confirm }) => confirm({ title: guard.title, message: guard.message, confirm: 'Sair sem salvar', danger: true }))
      .then((leave) => {
        asking = false;
        if (!leave) return;
        leaveGuards.clear();
        window.location.hash = next;
      });
  });
}

/** While `active`, moving to another section asks before the unsaved work is lost. */
export function useLeaveGuard(active: boolean, title: string, message: string) {
  useEffect(() => {
    if (!active) return;
    const g = { title, message };
    leaveGuards.add(g);
    return () => {
      leaveGuards.delete(g);
    };
  }, [active, title, message]);
}

/** Changes hash parameters without adding history entries for each keystroke. */
export function setHashParams(values: Record<string, string | null | undefined>) {
  const h = readHash();
  const q = h.indexOf('?');
  const path = q < 0 ? h : h.slice(0, q);
  const params = new URLSearchParams(q < 0 ? '' : h.slice(q + 1));
  for (const [k, v] of Object.entries(values)) {
    if (v) params.set(k, v);
    else params.delete(k);
  }
  const s = params.toString();
  history.replaceState(null, '', '#' + path + (s ? '?' + s : ''));
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

export function useTopologies() {
  return useQuery({ queryKey: keys.topologies(), queryFn: ({ signal }) => getTopologies(signal) });
}

/** The signed-in user's record; the role says whether administrator screens apply. */
export function useMe() {
  const session = useSession();
  const username = session?.username ?? '';
  return useQuery({
    queryKey: keys.me.user(username),
    queryFn: ({ signal }) => getUser(username, signal),
    enabled: !!username,
    staleTime: 5 * 60_000,
  });
}

/** true / false once known; undefined while unknown (the server still enforces). */
export function useIsAdmin(): boolean | undefined {
  const me = useMe();
  if (me.data) return (me.data.role ?? '').toLowerCase() === 'admin';
  return undefined;
}

/**
 * Topologies a non-administrator may see: those whose topology right 01 the
 * user's group holds. null means no restriction (administrators, or a group
 * without any topology rows yet).
 */
export function useVisibleTopologies(): Set<string> | null {
  const me = useMe();
  const role = me.data?.role ?? '';
  const admin = role.toLowerCase() === 'admin';
  const rows = useQuery({
    queryKey: keys.topologyAccess(role),
    queryFn: ({ signal }) => getOwnTopologyAccess(role, signal),
    enabled: !!role && !admin,
    staleTime: 5 * 60_000,
  });
  if (!role || admin || !rows.data?.length) return null;
  return new Set(rows.data.filter((r) => r.allow01 === 1 || r.allow01 === true).map((r) => String(r.topology_id)));
}
