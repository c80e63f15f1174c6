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

const flag = (v: unknown) => v === 1 || v === true || v === '1';

/** What the signed-in user may do with a topology, as the server decides it. */
export interface TopologyRights {
  view: boolean;
  operateServices: boolean;
  editIni: boolean;
  releases: boolean;
  administer: boolean;
}
const ALL_RIGHTS: TopologyRights = { view: true, operateServices: true, editIni: true, releases: true, administer: true };
const NO_RIGHTS: TopologyRights = { view: false, operateServices: false, editIni: false, releases: false, administer: false };

function useOwnTopologyRows() {
  const me = useMe();
  const role = me.data?.role ?? '';
  const admin = role.toLowerCase() === 'admin';
  const rows = useQuery({
    queryKey: keys.topologyAccess(role),
    queryFn: ({ signal }) => getOwnTopologyAccess(role, signal),
    enabled: !!role && !admin,
    staleTime: 5 * 60_000,
  });
  return { known: !!me.data && (admin || rows.isSuccess), admin, rows: rows.data ?? [] };
}

/**
 * The signed-in user's rights on one topology: administrators hold all; a
 * group holds what its topology row grants (no row: none). While unknown,
 * everything is allowed and the server's answer decides.
 */
export function useTopologyRights(topologyId: string): TopologyRights & { known: boolean } {
  const own = useOwnTopologyRows();
  if (!own.known) return { ...ALL_RIGHTS, known: false };
  if (own.admin) return { ...ALL_RIGHTS, known: true };
  const row = own.rows.find((r) => String(r.topology_id) === topologyId) as Record<string, unknown> | undefined;
  if (!row) return { ...NO_RIGHTS, known: true };
  return {
    view: flag(row.allow01),
    operateServices: flag(row.allow02),
    editIni: flag(row.allow03),
    releases: flag(row.allow04),
    administer: flag(row.allow05),
    known: true,
  };
}

/**
 * Topologies a non-administrator may see: those whose topology right 01 the
 * user's group holds (the server filters its lists the same way). null means
 * no restriction (administrators) or not known yet.
 */
export function useVisibleTopologies(): Set<string> | null {
  const own = useOwnTopologyRows();
  if (!own.known || own.admin) return null;
  return new Set(own.rows.filter((r) => flag(r.allow01)).map((r) => String(r.topology_id)));
}
