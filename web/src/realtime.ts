import { useEffect, useRef, useSyncExternalStore } from 'react';
import type { QueryClient } from '@tanstack/react-query';
import type { Socket } from 'socket.io-client';
import { notifications } from '@mantine/notifications';
import { mergeServices, parseMonitorPayload, type LiveService } from './lib/monitor';
import { api } from './api';
import type { ForumMessage } from './api/endpoints';
import type { Topology } from './api/types';
import { readableAlert, topologyIdIn } from './lib/alertText';
import { keys } from './api/keys';
import { receiveForumMessage } from './lib/forum';

export type ConnectionState = 'connecting' | 'connected' | 'disconnected';

type Handler = (payload: unknown) => void;

// One connection for the whole page, opened with the session's access token.
let socket: Socket | null = null;
let starting: Promise<Socket> | null = null;
let generation = 0;
let state: ConnectionState = 'disconnected';
// Whether this sign-in's channel has been up: only then does a drop make the states shown stale.
let everConnected = false;
const stateListeners = new Set<() => void>();
const handlers = new Map<string, Set<Handler>>();

function setState(next: ConnectionState) {
  if (state === next) return;
  state = next;
  stateListeners.forEach((l) => l());
}


export interface AlertItem {
  id: string;
  at: number;
  title: string;
  content: string;
  color: string;
}

// Commands this page gave: the server's alerts about them are kept in the
// bell's list but not shown again as toasts (the page reports the outcome).
interface OwnCommand {
  services: string[];
  topology: string | null;
  until: number;
}
let own: OwnCommand[] = [];

/** Marks alerts about these services or this topology, for a while, as answers to the user's own command. */
export function expectOwnAlerts(cmd: { services?: string[]; topology?: string }, ms = 120_000) {
  own.push({ services: cmd.services ?? [], topology: cmd.topology ?? null, until: Date.now() + ms });
}

export function isOwnAlert(content: string, now = Date.now()): boolean {
  own = own.filter((c) => c.until > now);
  const topology = topologyIdIn(content);
  const words = content.trim().split(/\s+/);
  return own.some(
    (c) => (topology !== null && c.topology === topology) || c.services.some((s) => words.includes(s)),
  );
}

function topologyName(queryClient: QueryClient, id: string): string | undefined {
  const t = queryClient.getQueryData<Topology[]>(keys.topologies())?.find((x) => String(x.id) === id);
  return typeof t?.name === 'string' && t.name ? t.name : undefined;
}

function remember(queryClient: QueryClient, item: AlertItem) {
  queryClient.setQueryData<AlertItem[]>(keys.alerts(), (prev) => [item, ...(prev ?? [])].slice(0, 100));
  queryClient.setQueryData<number>(keys.alertsUnseen(), (n) => (n ?? 0) + 1);
}

export const alertColor = (content: string) =>
  /parad|erro|falh|fail/i.test(content) ? 'red' : /inici|reinici|sucesso|success/i.test(content) ? 'teal' : 'blue';

function dataOf(payload: unknown): Record<string, unknown> | null {
  const d = payload && typeof payload === 'object' ? (payload as { data?: unknown }).data : null;
  return d && typeof d === 'object' ? (d as Record<string, unknown>) : null;
}

/** Connects once after sign-in; returns the disconnect. */
export function startRealtime(queryClient: QueryClient): () => void {
  let stopped = false;
  let retry: ReturnType<typeof setTimeout> | undefined;
  const gen = ++generation;
  setState('connecting');
  starting ??= import('socket.io-client').then(({ io }) => {
    // Asked on every attempt, so a reconnection carries a token that is still
    // good (renewed when close to expiry, or at once after a refusal).
    let renew = false;
    const auth = (cb: (data: object) => void) => {
      const wanted = renew;
      renew = false;
      (wanted ? api.refresh().then((t) => t.accessToken) : api.freshToken()).then(
        (token) => cb({ token }),
        () => cb({}),
      );
    };
    const s = io({ path: '/socket.io/', reconnectionDelayMax: 10_000, autoConnect: false, auth });
    // Stopped (signed out) while the module was loading: connect nothing.
    if (gen !== generation) throw new Error('stopped');
    s.connect();
    s.on('connect', () => {
      everConnected = true;
      setState('connected');
    });
    s.on('disconnect', () => setState('disconnected'));
    s.io.on('reconnect_attempt', () => setState('connecting'));
    s.on('connect_error', (err: Error) => {
      // Network failures are retried by the client itself; a refused token is not.
      if (s.active) return;
      setState('connecting');
      renew = err.message === 'Token has expired!' || err.message === 'Invalid token!';
      retry = setTimeout(() => {
        if (gen === generation) s.connect();
      }, 3000);
    });
    s.onAny((event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload)));
    socket = s;
    return s;
  });
  starting.catch(() => {});

  const off = [
    on('monitor', (payload) => {
      const m = parseMonitorPayload(payload);
      if (!m) return;
      const now = Date.now();
      queryClient.setQueryData<LiveService[]>(keys.services.of(m.id), (prev) => mergeServices(prev, m.services, now).list);
      queryClient.setQueryData(keys.monitorAt(m.id), now);
    }),
    on('alert', (payload) => {
      const d = dataOf(payload);
      const raw = typeof d?.content === 'string' ? d.content : '';
      if (!raw) return;
      const content = readableAlert(raw, (id) => topologyName(queryClient, id));
      const color = alertColor(raw);
      if (!isOwnAlert(raw)) notifications.show({ title: 'Alerta', message: content, color, autoClose: 8000 });
      remember(queryClient, { id: String(d?.id ?? Math.random()), at: Date.now(), title: 'Alerta', content, color });
    }),
    on('dict-update', (payload) => {
      const d = dataOf(payload);
      const content = typeof d?.content === 'string' ? d.content : '';
      if (!content) return;
      const color = d?.status === 'error' ? 'red' : d?.status === 'success' ? 'teal' : 'blue';
      // Progress lines belong to the update's console; only the end pops up.
      if (d?.status) notifications.show({ title: 'Atualização de dicionário', message: content, color, autoClose: 8000 });
      remember(queryClient, { id: String(d?.id ?? Math.random()), at: Date.now(), title: 'Atualização de dicionário', content, color });
    }),
    on('forum', (payload) => {
      const d = dataOf(payload);
      if (!d) return;
      receiveForumMessage(queryClient, d as unknown as ForumMessage);
      queryClient.setQueryData<number>(keys.forumUnread(), (n) => (n ?? 0) + 1);
    }),
  ];

  return () => {
    if (stopped) return;
    stopped = true;
    generation++;
    clearTimeout(retry);
    off.forEach((f) => f());
    socket?.disconnect();
    socket = null;
    starting = null;
    everConnected = false;
    setState('disconnected');
  };
}

export function on(event: string, handler: Handler): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => set!.delete(handler);
}

export function emit(event: string, payload: unknown): boolean {
  if (!socket?.connected) return false;
  socket.emit(event, payload);
  return true;
}

export function useConnectionState(): ConnectionState {
  return useSyncExternalStore(
    (l) => {
      stateListeners.add(l);
      return () => stateListeners.delete(l);
    },
    () => state,
    () => 'disconnected' as const,
  );
}

/** Subscribes while mounted; the latest handler is always the one called. */
export function useRealtimeEvent(event: string, handler: Handler) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => on(event, (p) => ref.current(p)), [event]);
}

/** True while a channel that was up is down: live states shown may be stale. */
export function useChannelLost(): boolean {
  return useConnectionState() !== 'connected' && everConnected;
}
