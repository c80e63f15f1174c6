// Route table of the stand-in backend. Each route names the endpoint function
// of src/api/endpoints.ts it answers, so its answer is checked against that
// function's type, and src/api/mock-routes.test.ts checks that every endpoint
// has a route whose method and path match the request the function makes.
import { randomUUID } from 'node:crypto';
import type * as E from '../../src/api/endpoints';
import type { Topology, TokenAnswer } from '../../src/api/types';

export type EndpointName = { [K in keyof typeof E]: (typeof E)[K] extends (...a: never[]) => unknown ? K : never }[keyof typeof E];
type AnswerOf<K extends EndpointName> = Awaited<ReturnType<(typeof E)[K]>>;

export interface Request {
  url: string;
  user: string | null;
  body: Record<string, any>;
  raw: string;
  params: Record<string, string>;
  query: URLSearchParams;
}
export type Out<T> =
  | { status: number; body: T }
  | { status: number; body: { error: string } | { message: string } }
  | { status: number; text: string; headers?: Record<string, string> }
  | { sse: Iterable<unknown> };

export interface Route {
  name: EndpointName | 'signIn';
  method: string;
  pattern: string;
  re: RegExp;
  fn: (r: Request) => Out<unknown> | Promise<Out<unknown>>;
}
export const routes: Route[] = [];

function compile(pattern: string) {
  return new RegExp('^' + pattern.replace(/\{(\w+)\}/g, '(?<$1>[^/]+)') + '$');
}
/** A route answering the endpoint `name`; `fn`'s JSON answer must fit that endpoint's type. */
function on<K extends EndpointName>(name: K, method: string, pattern: string, fn: (r: Request) => Out<AnswerOf<K>> | Promise<Out<AnswerOf<K>>>) {
  routes.push({ name, method, pattern, re: compile(pattern), fn });
}
/** For endpoints that reshape the server's answer before returning it. */
function raw(name: EndpointName | 'signIn', method: string, pattern: string, fn: (r: Request) => Out<unknown> | Promise<Out<unknown>>) {
  routes.push({ name, method, pattern, re: compile(pattern), fn });
}
export function match(method: string, path: string): { route: Route; params: Record<string, string> } | null {
  for (const route of routes) {
    const m = route.method === method && path.match(route.re);
    if (m) return { route, params: Object.fromEntries(Object.entries(m.groups ?? {}).map(([k, v]) => [k, decodeURIComponent(v)])) };
  }
  return null;
}

let emit: (event: string, payload: unknown) => void = () => {};
export const setEmitter = (fn: typeof emit) => {
  emit = fn;
};

const json = <T>(status: number, body: T) => ({ status, body });
const err = (status: number, error: string) => ({ status, body: { error } });
const msg = (message: string) => json(200, { message });

const b64 = (o: unknown) => Buffer.from(JSON.stringify(o)).toString('base64url');
export const tokenFor = (user: string) => `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ user, exp: Math.floor(Date.now() / 1000) + 172800 })}.mock`;
export function userOf(auth: string): string | null {
  try {
    return JSON.parse(Buffer.from(auth.split(' ')[1].split('.')[1], 'base64url').toString()).user;
  } catch {
    return null;
  }
}
const pad = (n: number) => String(n).padStart(2, '0');
const now = () => {
  const d = new Date();
  return { date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`, time: `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}` };
};

const INI = (env: string, src: string) =>
  `; TOTVS Application Server\n[General]\nMaxStringSize=10\nConsoleLog=1\n\n[${env}]\nSourcePath=${src}\nRootPath=/totvs/protheus_data\nStartPath=/system/\nRpoDb=top\nTheme=ocean\n\n[TCP]\nTYPE=TCPIP\nPort=1234\n`;
const files = new Map<string, string>([
  ['/totvs/prod/master/appserver.ini', INI('PRODUCAO', '/totvs/apo/producao/3')],
  ['/totvs/prod/slave1/appserver.ini', INI('PRODUCAO', '/totvs/apo/producao/3').replace('MaxStringSize=10', 'MaxStringSize=500')],
  ['/totvs/prod/compiler/appserver.ini', INI('PRODUCAO', '/totvs/apo/producao/3')],
]);
const backups = new Map<string, (E.IniBackup & { text: string })[]>();
const serviceIni = (s: string) => (s.includes('slave') ? '/totvs/prod/slave1/appserver.ini' : '/totvs/prod/master/appserver.ini');

type Rec = Record<string, any> & { id: string };
let configs: Rec[] = [
  {
    id: 'prod', name: 'Produção', topology_type: 'production',
    services: ['totvs_prod_master', 'totvs_prod_slave1', 'totvs_dbaccess_prod@db01'],
    services_always_on: ['totvs_prod_master'], exclusive_mode_services: ['totvs_dbaccess_prod@db01'], services_refresh_schedule: [],
    environments: ['PRODUCAO', 'FISCAL'], path_to_ini: ['/totvs/prod/master/appserver.ini', '/totvs/prod/slave1/appserver.ini'],
    path_to_compiler: '/totvs/prod/compiler/appserver.ini', compiler_environment: 'PRODUCAO',
    path_to_files: [{ id: '1', name: 'Console', path: '/totvs/prod/master/console.log' }], shared_folders: [{ id: '1', name: 'Patches', path: '/totvs/shared/patches' }],
    git_access_token: 'secret',
  },
  { id: '7', name: 'Homologação', topology_type: 'homologation', services: ['totvs_hml'], environments: ['HOMOLOG'], path_to_ini: ['/totvs/prod/master/appserver.ini'] },
];
const status = new Map([['totvs_prod_master', 'Running'], ['totvs_prod_slave1', 'Running'], ['totvs_dbaccess_prod@db01', 'Stopped'], ['totvs_hml', 'Running']]);
const exclusive = new Map<string, boolean>();
const users: (E.User & { password: string })[] = [
  { username: 'admin', password: 'admin', name: 'Administrator', role: 'admin', email: 'admin@example.com', company: 'Example Corp', cellphone: '', theme: 'light' },
];
const groups: E.Group[] = [{ group_id: 'admin', name: 'Administrator', active: 1 }, { group_id: 'ops', name: 'Operações', active: 1 }];
type Access = Record<string, any>;
const access: Record<'topology' | 'environment' | 'service', Access[]> = { topology: [], environment: [], service: [] };
const logs: E.LogRow[] = [];
export const forum: E.ForumMessage[] = [];

function log(r: Request, fields: Partial<E.LogRow>) {
  const n = now();
  logs.push({ id: logs.length + 1, ...n, finish_date: n.date, finish_time: n.time, user: r.user ?? 'scheduler', tenant: '', origin_tenant: null, destination_tenant: null, service: null, action: null, origin: null, destination: null, result: 'Success', log_result: '', ...fields });
}
export const rec = (id: string) => configs.find((c) => String(c.id) === String(id));
const safe = (c: Rec): Topology => {
  const { git_access_token, ...r } = c;
  return { ...r, git_has_token: !!git_access_token } as Topology;
};
const svc = (name: string) => ({ Name: name, DisplayName: name, Status: status.get(name) ?? 'Service not found.' });
const isAdmin = (r: Request) => (users.find((u) => u.username === r.user)?.role ?? '').toLowerCase() === 'admin';
const alert = (content: string) => emit('alert', { data: { channel: 'alert', id: randomUUID(), timestamp: new Date().toISOString(), content, user_id: 'system' } });
export function monitor() {
  for (const c of configs) if (!exclusive.get(c.id)) emit('monitor', { data: { channel: 'monitor', id: c.id, topology: c.name, services: (c.services ?? []).map(svc), user_id: 'system' } });
}
const token = (u: string): TokenAnswer => ({ access_token: tokenFor(u), refresh_token: tokenFor(u), expires_on: Math.floor(Date.now() / 1000) + 172800, tenant_code: 'MOCK', tenant_name: 'Empresa de Demonstração' });

raw('verifyPassword', 'POST', '/oauth', (r) => {
  const u = users.find((x) => x.username === r.body.username && x.password === r.body.password);
  return u ? json(200, token(u.username)) : err(401, 'Invalid username or password');
});
raw('signIn', 'POST', '/refresh-token', (r) => json(200, token(userOf(`Bearer ${r.body.refresh_token}`) ?? 'admin')));
on('getVersion', 'GET', '/version', () => json(200, { version: '1.0.0-mock', build: new Date().toISOString() }));
raw('tenantLogoUrl', 'GET', '/tenant-logo', () => err(404, 'no logo'));

// ---- Topologies and services
raw('getTopologies', 'GET', '/configs', () => json(200, configs.map(safe)));
on('getConfig', 'GET', '/configs/{id}', (r) => (rec(r.params.id) ? json(200, safe(rec(r.params.id)!)) : err(404, 'Topology not found')));
on('createConfig', 'POST', '/configs', (r) => {
  const id = r.body.id || randomUUID();
  if (rec(id)) return err(400, 'Topology with this ID already exists');
  const n = { ...r.body, id };
  configs.push(n);
  return json(201, safe(n));
});
on('replaceConfig', 'PUT', '/configs/{id}', (r) => {
  const i = configs.findIndex((c) => c.id === r.params.id);
  if (i < 0) return err(404, 'Topology not found');
  const b = { ...r.body };
  delete b.git_has_token;
  if (!b.git_access_token && configs[i].git_access_token) b.git_access_token = configs[i].git_access_token;
  configs[i] = { ...b, id: r.params.id };
  return json(200, safe(configs[i]));
});
on('deleteConfig', 'DELETE', '/configs/{id}', (r) => {
  if (!rec(r.params.id)) return err(404, 'Topology not found');
  configs = configs.filter((c) => c.id !== r.params.id);
  return msg('Topology deleted successfully');
});
for (const [key, field] of [['services', 'service'], ['services_always_on', 'service'], ['exclusive_mode_services', 'service'], ['services_refresh_schedule', 'service'], ['environments', 'environment'], ['path_to_ini', 'path']]) {
  on('addToList', 'POST', `/configs/{id}/${key}`, (r) => {
    const c = rec(r.params.id);
    const v = r.body[field];
    if (!c) return err(404, 'Topology not found');
    if (!v) return err(400, `${field} is required`);
    c[key] = c[key] ?? [];
    if (c[key].includes(v)) return err(400, `${v} already exists`);
    c[key].push(v);
    return msg('added successfully');
  });
  on('removeFromList', 'DELETE', `/configs/{id}/${key}/{name}`, (r) => {
    const l: string[] = rec(r.params.id)?.[key] ?? [];
    const i = key === 'path_to_ini' ? Number(r.params.name) : l.indexOf(r.params.name);
    if (i < 0 || i >= l.length) return err(404, `${r.params.name} not found`);
    l.splice(i, 1);
    return msg('removed successfully');
  });
}
for (const key of ['path_to_files', 'shared_folders']) {
  on('addEntry', 'POST', `/configs/{id}/${key}`, (r) => {
    const c = rec(r.params.id)!;
    (c[key] = c[key] ?? []).push(r.body);
    return msg('Entry added successfully');
  });
  on('updateEntry', 'PUT', `/configs/{id}/${key}/{e}`, (r) => {
    const c = rec(r.params.id)!;
    const i = (c[key] ?? []).findIndex((x: E.FileEntry) => x.id === r.params.e);
    if (i < 0) return err(404, 'Entry not found');
    c[key][i] = { ...r.body, id: r.params.e };
    return msg('Entry updated successfully');
  });
  on('removeEntry', 'DELETE', `/configs/{id}/${key}/{e}`, (r) => {
    const c = rec(r.params.id)!;
    c[key] = (c[key] ?? []).filter((x: E.FileEntry) => x.id !== r.params.e);
    return msg('Entry removed successfully');
  });
}
on('putCompilerSettings', 'PUT', '/configs/{id}/compiler_settings', (r) => {
  Object.assign(rec(r.params.id)!, r.body);
  return json(200, r.body as E.CompilerSettings);
});
on('putAdSettings', 'PUT', '/configs/{id}/ad_settings', (r) => {
  Object.assign(rec(r.params.id)!, r.body);
  return json(200, r.body as E.AdSettings);
});
on('putGitToken', 'PUT', '/configs/{id}/git_token', (r) => {
  const c = rec(r.params.id)!;
  if (r.body.token) c.git_access_token = r.body.token;
  else delete c.git_access_token;
  return json(200, { git_has_token: !!r.body.token });
});
on('reorderTopologies', 'POST', '/reorder-topology', (r) => {
  configs = (r.body.topology_ids as string[]).map((id) => rec(id)!).filter(Boolean);
  return msg('Topologies reordered successfully');
});
on('validatePath', 'POST', '/validate-path', (r) => json(200, { exists: files.has(r.body.path) }));
on('discoverIniFiles', 'POST', '/discover-ini-files', () => json(200, { files: [...files.keys()] }));
on('discoverIniEnvironments', 'POST', '/discover-ini-environments', () => json(200, { environments: ['FISCAL', 'PRODUCAO', 'TESTE'] }));
on('discoverServices', 'POST', '/discover-services', () => json(200, ['totvs_new', 'sshd', 'cron'].map((n) => ({ Name: n, DisplayName: n, Status: 'Running' }))));
on('getTenants', 'GET', '/get-tenants', () => json(200, configs.map((c) => ({ id: c.id, name: c.name ?? null, topology_type: c.topology_type ?? null }))));
raw('getServices', 'GET', '/get-services/{id}', (r) => {
  const c = rec(r.params.id);
  return c ? json(200, (c.services ?? []).map(svc)) : err(404, `No environment found for id ${r.params.id}`);
});
on('getServiceEnvironments', 'GET', '/get-service-environments/{id}', (r) => {
  const out: Record<string, E.ServiceEnvInfo> = {};
  for (const s of (rec(r.params.id)?.services ?? []) as string[]) out[s] = { principal: 'PRODUCAO', extra: [] };
  return json(200, out);
});
on('getEnvironments', 'GET', '/get-environments/{id}', (r) => json(200, { environments: rec(r.params.id)?.environments ?? null }));
on('getExclusiveMode', 'GET', '/exclusive-mode/{id}', (r) => json(200, { exclusive_mode: !!exclusive.get(r.params.id) }));
const pastTense = { start: 'started', stop: 'stopped', restart: 'restarted' } as const;
for (const a of ['start', 'stop', 'restart'] as const) {
  on('serviceAction', 'POST', `/${a}-service`, (r) => {
    const n: string = r.body.serviceName;
    status.set(n, a === 'stop' ? 'Stopped' : 'Running');
    alert(a === 'stop' ? `Serviço Parado ${n}` : `Serviço Iniciado ${n}`);
    log(r, { tenant: 'All', service: n, action: `${a[0].toUpperCase()}${a.slice(1)} Service` });
    setTimeout(monitor, 800);
    return msg(`Service '${n}' ${pastTense[a]} successfully.`);
  });
  on('allAction', 'POST', `/${a}-all/{id}`, async (r) => {
    const c = rec(r.params.id);
    if (!c) return err(404, 'Topology not found');
    alert(`${a === 'stop' ? 'Parando' : a === 'start' ? 'Iniciando' : 'Reiniciando'} serviços. Topologia ${c.name}`);
    if (a === 'restart') {
      await new Promise((ok) => setTimeout(ok, 1500));
      alert(`Aguardando 5 segundos antes de iniciar os serviços. Topologia ${c.name}`);
      await new Promise((ok) => setTimeout(ok, 1500));
    }
    for (const s of c.services) status.set(s, a === 'stop' ? 'Stopped' : 'Running');
    setTimeout(monitor, 1500);
    return json(200, (c.services as string[]).map((s) => (a === 'restart' ? { service: s, stop_message: 'ok', start_message: 'ok', success: true } : { service: s, message: a === 'stop' ? 'Stop command sent' : 'Start command sent', success: true })));
  });
}
on('setExclusiveMode', 'POST', '/exclusive-mode-on/{id}', (r) => {
  const c = rec(r.params.id)!;
  exclusive.set(r.params.id, true);
  const keep: string[] = c.exclusive_mode_services ?? [];
  for (const s of c.services) status.set(s, keep.includes(s) ? 'Running' : 'Stopped');
  return json(200, {
    stopped_services: (c.services as string[]).filter((s) => !keep.includes(s)).map((s) => ({ service: s, success: true, message: 'stopped' })),
    started_services: keep.map((s) => ({ service: s, success: true, message: 'started' })),
    message: `Exclusive mode activated for tenant ID ${r.params.id}.`,
  });
});
on('setExclusiveMode', 'POST', '/exclusive-mode-off/{id}', (r) => {
  const c = rec(r.params.id)!;
  exclusive.set(r.params.id, false);
  const keep: string[] = c.exclusive_mode_services ?? [];
  for (const s of c.services) status.set(s, keep.includes(s) ? 'Stopped' : 'Running');
  return json(200, {
    stopped_services: keep.map((s) => ({ service: s, success: true, message: 'stopped' })),
    started_services: (c.services as string[]).filter((s) => !keep.includes(s)).map((s) => ({ service: s, success: true, message: 'started' })),
    message: `Exclusive mode deactivated for tenant ID ${r.params.id}.`,
  });
});

// ---- Users, groups, permissions
on('getUsers', 'GET', '/users', () => json(200, users.map(({ password: _p, theme: _t, ...u }) => u)));
on('getUser', 'GET', '/users/{u}', (r) => {
  const u = users.find((x) => x.username === r.params.u);
  if (!u) return err(404, 'User not found');
  const { password: _p, ...rest } = u;
  return json(200, rest);
});
on('createUser', 'POST', '/users', (r) => {
  if (!isAdmin(r)) return err(403, 'Access denied. Admin privileges required.');
  if (users.some((u) => u.username === r.body.username)) return err(409, 'UNIQUE constraint failed: users.username');
  users.push({ name: null, role: null, email: null, company: null, cellphone: null, password: '', ...r.body } as E.User & { password: string });
  return json(201, { message: `User '${r.body.username}' created successfully.` });
});
on('updateUser', 'PUT', '/users/{u}', (r) => {
  const u = users.find((x) => x.username === r.params.u);
  if (!u) return err(404, 'User not found');
  Object.assign(u, r.body);
  return msg(`User '${r.params.u}' updated successfully.`);
});
on('deleteUser', 'DELETE', '/users/{u}', (r) => {
  const i = users.findIndex((x) => x.username === r.params.u);
  if (i < 0) return err(404, 'User not found');
  users.splice(i, 1);
  return msg(`User '${r.params.u}' deleted successfully.`);
});
on('getGroups', 'GET', '/groups', () => json(200, groups));
on('createGroup', 'POST', '/groups', (r) => {
  groups.push(r.body as E.Group);
  return json(201, { message: `Group '${r.body.group_id}' created successfully.` });
});
on('updateGroup', 'PUT', '/groups/{g}', (r) => {
  const g = groups.find((x) => x.group_id === r.params.g);
  if (!g) return err(404, 'Group not found');
  Object.assign(g, r.body);
  return msg(`group '${r.params.g}' updated successfully.`);
});
on('deleteGroup', 'DELETE', '/groups/{g}', (r) => {
  const i = groups.findIndex((g) => g.group_id === r.params.g);
  if (i < 0) return err(404, 'Group not found');
  groups.splice(i, 1);
  return msg(`Group '${r.params.g}' deleted successfully.`);
});
const same = (a: unknown, b: unknown) => String(a).toUpperCase() === String(b).toUpperCase();
on('getOwnTopologyAccess', 'GET', '/topology_access/{role}', (r) => json(200, access.topology.filter((x) => same(x.group_id, r.params.role)) as E.TopologyRight[]));
on('getTopologyAccess', 'GET', '/topology_access/{t}/{g}', (r) => json(200, access.topology.filter((x) => String(x.topology_id) === r.params.t && same(x.group_id, r.params.g)) as never));
on('getEnvironmentAccess', 'GET', '/environment_access/{t}/{g}', (r) => json(200, access.environment.filter((x) => String(x.topology_id) === r.params.t && same(x.group_id, r.params.g)) as never));
on('getServiceAccess', 'GET', '/service_access', () => json(200, access.service as never));
for (const [kind, path, extra] of [['topology', '/topology_access', []], ['environment', '/environment_access', ['environment']], ['service', '/service_access', ['service']]] as const) {
  on('saveAccess', 'POST', path, (r) => {
    const b = r.body;
    const row: Access = { topology_id: Number.parseInt(b.topology_id, 10) || 0, group_id: b.group_id, ...Object.fromEntries(extra.map((k) => [k, b[k]])), allow01: b.allow01, allow02: b.allow02, allow03: b.allow03, allow04: b.allow04, allow05: b.allow05 };
    const i = access[kind].findIndex((x) => x.topology_id === row.topology_id && same(x.group_id, row.group_id) && extra.every((k) => same(x[k], row[k])));
    if (i >= 0) access[kind][i] = row;
    else access[kind].push(row);
    return msg(`${kind} access ${i >= 0 ? 'updated' : 'added'} successfully`);
  });
}
on('deleteTopologyAccess', 'DELETE', '/delete-topology/{id}', (r) => {
  for (const k of ['topology', 'environment', 'service'] as const) access[k] = access[k].filter((x) => String(x.topology_id) !== r.params.id);
  return msg('Topology access deleted successfully');
});

// ---- Action log
on('getLogs', 'GET', '/logs', (r) => {
  const page = Math.max(1, Number(r.query.get('page')) || 1);
  const per = Math.max(1, Number(r.query.get('per_page')) || 18);
  let rows = logs.slice().reverse();
  for (const k of ['result', 'date', 'user', 'tenant', 'service', 'action', 'origin', 'destination'] as const) {
    const v = r.query.get(k)?.toLowerCase();
    if (v) rows = rows.filter((x) => String(x[k] ?? '').toLowerCase().includes(v));
  }
  const sort = r.query.get('sort') as keyof (typeof logs)[number] | null;
  const order = r.query.get('order');
  if (sort || order) {
    if (sort && !['id', 'date', 'user', 'tenant', 'service', 'action', 'result'].includes(sort)) return err(400, 'invalid sort column');
    const dir = order === 'desc' ? -1 : 1;
    const key = (x: (typeof logs)[number]) => (sort === 'date' ? `${x.date} ${x.time}` : String(x[sort ?? 'id'] ?? '').toLowerCase());
    rows.sort((a, b) => (sort && sort !== 'id' ? key(a).localeCompare(key(b)) * dir || b.id - a.id : (a.id - b.id) * dir));
  }
  return json(200, { page, perPage: per, totalPages: Math.ceil(rows.length / per), logs: rows.slice((page - 1) * per, page * per) });
});
on('deleteLog', 'DELETE', '/logs/{id}', (r) => {
  const i = logs.findIndex((l) => l.id === Number(r.params.id));
  if (i < 0) return err(404, 'Log not found');
  logs.splice(i, 1);
  return msg('Log deleted successfully');
});
on('getExecutiveStats', 'GET', '/executive-stats', (r) => {
  const days = Math.min(365, Math.max(1, Number(r.query.get('days')) || 30));
  const daily = Array.from({ length: days }, (_, i) => {
    const d = new Date(Date.now() - (days - 1 - i) * 86400000);
    return { date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`, total: (i * 7) % 5 };
  });
  const actions = ([['Promote', 'Promoções', 12, 10, 2], ['Apply', 'Patches aplicados', 30, 29, 1], ['UPDDISTR', 'Atualizações de dicionário', 3, 3, 0], ['Compile', 'Compilações', 18, 15, 3], ['Rollback', 'Rollbacks', 1, 1, 0], ['Generate', 'Compilers gerados', 2, 2, 0]] as const).map(
    ([action, label, total, success, failed]) => ({ action, label, total, success, failed }),
  );
  return json(200, { days, since: daily[0].date, tenant: r.query.get('tenant') ?? '', actions, top_users: [{ user: 'admin', total: 40 }, { user: 'maria', total: 22 }], daily, total_ops: 66, success_rate: 60 / 66 });
});
raw('getForum', 'GET', '/get-forum', () => json(200, forum.slice(-50).map((m) => ({ data: m }))));

// ---- INI
raw('getServiceIni', 'GET', '/get-ini/{s}', (r) => {
  const path = serviceIni(r.params.s);
  return { status: 200, text: files.get(path) ?? '', headers: { 'X-Ini-Path': path } };
});
on('putServiceIni', 'PUT', '/put-ini/{s}', (r) => {
  if (!r.raw.trim()) return err(400, 'empty INI content provided');
  const path = serviceIni(r.params.s);
  const n = now();
  const l = backups.get(path) ?? [];
  const old = files.get(path) ?? '';
  l.unshift({ file: `appserver.ini_${n.date.replaceAll('-', '')}_${n.time.replaceAll(':', '')}`, date_time: `${n.date} ${n.time}`, size: old.length, text: old });
  backups.set(path, l);
  files.set(path, r.raw.replace(/\r\n?/g, '\n'));
  log(r, { tenant: 'Produção', service: 'INI Edit', action: 'Edit INI', origin: path, log_result: `INI 'appserver.ini' editado (serviço '${r.params.s}').` });
  return json(200, { message: `INI file for service '${r.params.s}' updated successfully.`, path });
});
raw('getIniFile', 'POST', '/get-ini-file', (r) =>
  files.has(r.body.ini_file_path) ? { status: 200, text: files.get(r.body.ini_file_path)! } : err(404, `INI file not found: ${r.body.ini_file_path}`),
);
on('putIniFile', 'PUT', '/put-ini-file', (r) => {
  files.set(r.body.ini_file_path, r.body.content);
  log(r, { tenant: 'Produção', service: 'INI Edit', action: 'Edit INI', origin: r.body.ini_file_path, log_result: `INI 'appserver.ini' editado.` });
  return json(200, { message: `INI file 'appserver.ini' updated successfully.`, path: r.body.ini_file_path });
});
on('listIniBackups', 'GET', '/list-ini-backups/{s}', (r) => json(200, (backups.get(serviceIni(r.params.s)) ?? []).map(({ text: _t, ...x }) => x)));
raw('getIniBackup', 'GET', '/get-ini-backup/{s}', (r) => {
  const f = r.query.get('file');
  const x = (backups.get(serviceIni(r.params.s)) ?? []).find((y) => y.file === f);
  return x ? { status: 200, text: x.text } : err(404, `backup file not found: ${f}`);
});
on('getIniPaths', 'GET', '/get-ini-path/{t}', (r) => {
  const c = rec(r.params.t);
  if (!c) return err(404, 'Topology not found');
  const list: string[] = c.path_to_ini ?? [];
  return json(200, { tenant_name: c.name, ini_files: list, file_status: list.map((f) => ({ path: f, exists: files.has(f), readable: true, writable: !f.includes('slave') })) });
});
function sectionOf(text: string, section: string) {
  const m = new Map<string, string>();
  let inSec = false;
  for (const line of text.split('\n')) {
    const h = line.match(/^\[(.+)\]/);
    if (h) {
      inSec = h[1].toLowerCase() === section.toLowerCase();
      continue;
    }
    const kv = line.match(/^([^=;]+)=(.*)$/);
    if (inSec && kv) m.set(kv[1].trim(), kv[2]);
  }
  return m;
}
on('compareSection', 'POST', '/compare-section/{t}', (r) => {
  const list: string[] = r.body.ini_files?.length ? r.body.ini_files : rec(r.params.t)?.path_to_ini ?? [];
  const per = list.map((f) => sectionOf(files.get(f) ?? '', r.body.section));
  const names = new Map<string, string>();
  per.forEach((m) => m.forEach((_v, k) => !names.has(k.toLowerCase()) && names.set(k.toLowerCase(), k)));
  const detailed: Record<string, E.KeyEntry> = {};
  const summary = { keys_in_all_files: { count: 0, keys: [] as string[] }, keys_in_some_files: { count: 0, keys: [] as string[] }, keys_in_no_files: { count: 0, keys: [] as string[] } };
  for (const [lk, dk] of [...names.entries()].sort()) {
    const valueIn = (i: number) => {
      const k = [...per[i].keys()].find((x) => x.toLowerCase() === lk);
      return k === undefined ? undefined : per[i].get(k);
    };
    const pres = list.filter((_f, i) => valueIn(i) !== undefined);
    const st = pres.length === list.length ? 'present_in_all' : 'present_in_some';
    detailed[dk] = { status: st, present_in: pres, missing_in: list.filter((f) => !pres.includes(f)), values: Object.fromEntries(pres.map((f) => [f, valueIn(list.indexOf(f)) ?? ''])), actual_key_names: {}, files_count: { with_key: pres.length, without_key: list.length - pres.length, total: list.length } };
    const s = st === 'present_in_all' ? summary.keys_in_all_files : summary.keys_in_some_files;
    s.count++;
    s.keys.push(dk);
  }
  return json(200, { success: true, comparison: { section_name: r.body.section, total_files_analyzed: list.length, files_with_section: per.filter((m) => m.size).length, files_without_section: per.filter((m) => !m.size).length, total_unique_keys: names.size, summary, detailed_analysis: detailed, files_analyzed: list } });
});
const changeAnswer = (r: Request): E.ChangeAnswer => {
  const list: string[] = rec(r.params.t)?.path_to_ini ?? [];
  return { success: true, total_files: list.length, files_updated: Math.min(1, list.length), files_updated_list: list.slice(0, 1), skipped_files: list.slice(1).map((f) => `${f} (sem permissão de escrita)`), warning: list.length > 1 ? `${list.length - 1} arquivo(s) INI ignorado(s) por inacessibilidade` : undefined };
};
on('updateSection', 'POST', '/update-section/{t}', (r) => json(200, changeAnswer(r)));
on('removeSection', 'POST', '/remove-section/{t}', (r) => json(200, changeAnswer(r)));
on('removeKeys', 'POST', '/remove-key/{t}', (r) => json(200, changeAnswer(r)));
raw('searchIni', 'GET', '/search-ini/{t}', (r) => ({ sse: searchEvents(r.params.t, (r.query.get('q') ?? '').toLowerCase()) }));
export function* searchEvents(tenant: string, q: string): Generator<E.SearchEvent> {
  for (const f of rec(tenant)?.path_to_ini ?? []) {
    const text = files.get(f);
    if (text === undefined) {
      yield { type: 'skipped', service: f, reason: 'não existe' };
      continue;
    }
    const lines = text.split('\n');
    for (const [i, l] of lines.entries()) {
      if (!l.toLowerCase().includes(q)) continue;
      const s = Math.max(0, i - 3);
      yield { type: 'match', service: f, file: f, line: i + 1, contextStart: s + 1, snippet: lines.slice(s, i + 1).join('\n') };
    }
  }
  yield { type: 'done' };
}
on('validateIni', 'POST', '/validate-ini', (r) => {
  const ok = files.has(r.body.ini_file_path);
  return json(ok ? 200 : 422, { valid: ok, errors: ok ? [] : [`Arquivo não existe: ${r.body.ini_file_path}`], warnings: ['Seções encontradas: General, PRODUCAO, TCP'], file_path: r.body.ini_file_path });
});
on('fileToUtf8', 'POST', '/file-to-utf8', (r) => json(200, { message: `Arquivo já está em codificação UTF-8 sem BOM: ${r.body.file_path}`, success: true, original_encoding: 'utf-8', converted: false }));
on('removeDuplicates', 'POST', '/remove-duplicate', (r) =>
  json(200, { message: `Duplicatas removidas com sucesso do arquivo: ${r.body.file_path}`, success: true, duplicates_removed: { sections: [], keys: [{ section: 'PRODUCAO', key: 'sourcepath', line: 12 }] }, backup_path: '/totvs/prod/master/backup_ini/appserver.ini_20240101_101010', changes_made: true, total_duplicates_removed: 1 }),
);

// ---- Environments
on('getEnvTypes', 'GET', '/get-environment-types/{t}', () => json(200, { found: true, principal: ['PRODUCAO'], standalone: [], extra: ['FISCAL'] }));
on('setEnvType', 'POST', '/set-environment-type/{t}/{e}', (r) => json(200, { message: `Environment '${r.params.e}' updated (${r.body.action}).`, skipped: null }));
on('getEnvStatus', 'GET', '/get-environment-status/{t}/{e}', (r) => json(200, { status: r.params.e === 'FISCAL' ? '2' : '0', topology: r.params.t, environment: r.params.e, details: r.params.e === 'FISCAL' ? 'Fechamento fiscal' : '' }));
on('setEnvStatus', 'POST', '/set-environment-status/{t}/{e}/{s}', (r) => msg(`Environment status updated to '${r.params.s}' successfully`));
on('putEnvComment', 'PUT', '/put-environment-comment/{t}/{e}', () => msg('Comment updated successfully'));
on('getIniKeys', 'GET', '/get-ini-keys/{t}/{e}', () => json(200, { ixblog: '', theme: 'ocean', topmemomega: '2', maxstringsize: '500', sourcepath: '/totvs/apo/producao/3', rootpath: '/totvs/protheus_data' }));
on('getKeyDefaults', 'GET', '/get-key-defaults', () => json(200, { theme: ['ocean', 'sunset', 'dark'], ixblog: ['logrun', 'norun', ''] }));
on('getSourcePath', 'GET', '/get-sourcepath/{t}/{e}', () => json(200, { sourcepath: '/totvs/apo/producao/3' }));
on('updateIniKeys', 'POST', '/update-ini-keys/{t}/{e}', () => msg('Properties updated successfully'));
on('addEnvironment', 'POST', '/add-environment', (r) => {
  const c = rec(r.body.tenantId);
  if (!c) return err(404, 'Topology not found');
  c.environments = [...(c.environments ?? []), r.body.destination_environment];
  return json(200, { message: `Environment '${r.body.destination_environment}' created successfully`, destination_env: r.body.destination_environment });
});
on('removeEnvironment', 'POST', '/remove-environment', (r) => {
  const c = rec(r.body.tenantId);
  if (!c) return err(404, 'Topology not found');
  c.environments = (c.environments ?? []).filter((e: string) => e !== r.body.environment);
  return msg(`Environment '${r.body.environment}' removed successfully`);
});

// ---- Release: numbered repository folders per environment, newest last
const repos = new Map<string, { name: string; ts: number }[]>();
const repoBase = (t: string, e: string) => `/totvs/apo/${t}/${e.toLowerCase()}`;
const repoOf = (t: string, e: string) => {
  const k = `${t}/${e}`;
  if (!repos.has(k)) {
    const t0 = Math.floor(Date.now() / 1000) - 3 * 86400;
    repos.set(k, ['0001', '0002', '0003'].map((name, i) => ({ name, ts: t0 + i * 86400 })));
  }
  return repos.get(k)!;
};
const currentOf = new Map<string, string>();
const current = (t: string, e: string) => currentOf.get(`${t}/${e}`) ?? repoOf(t, e).at(-1)!.name;
const addFolder = (t: string, e: string) => {
  const list = repoOf(t, e);
  const name = String(Number(list.at(-1)!.name) + 1).padStart(4, '0');
  list.push({ name, ts: Math.floor(Date.now() / 1000) });
  currentOf.set(`${t}/${e}`, name);
  return `${repoBase(t, e)}/${name}`;
};
const labels: Record<string, string> = { standard: 'RPO Padrão', custom: 'RPO Custom', both: 'Ambos' };
on('promote', 'POST', '/promote', (r) => {
  const b = r.body;
  if (!b.origin_tenant || !b.origin || !b.destination_tenant || !b.destination) return err(400, 'Missing required fields in request body');
  const type = b.promotion_type || 'both';
  if (!labels[type]) return err(400, "promotion_type must be 'standard', 'custom', or 'both'");
  if (!rec(b.destination_tenant)?.environments?.includes(b.destination)) return err(400, `Destination environment '${b.destination}' not found in tenant '${b.destination_tenant}'`);
  const to = addFolder(b.destination_tenant, b.destination);
  const message = `RPO files successfully promoted from ${b.origin} (Topology ${b.origin_tenant}) to ${b.destination} (Topology ${b.destination_tenant}) `;
  alert(message);
  log(r, { tenant: rec(b.origin_tenant)?.name ?? b.origin_tenant, service: 'Promote RPO', action: 'Promote', origin: b.origin, destination: b.destination, log_result: `Promovido com Sucesso. Tipo: ${labels[type]}. ` });
  return json(200, { message, origin_path: `${repoBase(b.origin_tenant, b.origin)}/${current(b.origin_tenant, b.origin)}`, new_destination: to });
});
raw('applyPatch', 'POST', '/apply-patch', (r) => {
  // The upload is multipart: the fields are read from the raw text.
  const field = (name: string) => new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)`).exec(r.raw)?.[1] ?? '';
  const tenant = field('tenant');
  const env = field('environment');
  if (!tenant || !env) return err(400, 'tenant and environment are required');
  alert('Início de aplicação de patch...');
  const to = addFolder(tenant, env);
  alert(`Patch aplicado com sucesso. Novo destino: ${to}`);
  alert('Final de aplicação de patch...');
  log(r, { tenant: rec(tenant)?.name ?? tenant, service: 'Patch Apply', action: 'Apply', origin: ' ', destination: env, log_result: 'Patch aplicado com sucesso.' });
  return json(200, { message: 'Patches applied successfully and environment updated.', log: '[INFO] Apply Patch finished', new_destination: to });
});
// Dictionary and web agent updates: answered 202, the rest told over the channel.
const dictMsg = (content: string, end?: { status: string; log_id: number }) =>
  emit('dict-update', { data: { channel: 'dict-update', id: randomUUID(), timestamp: new Date().toISOString(), content, ...end } });
raw('updateDictionary', 'POST', '/update-dictionary', (r) => {
  const field = (name: string) => new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)`).exec(r.raw)?.[1] ?? '';
  const tenant = field('tenant');
  const env = field('environment');
  if (!tenant || !env) return err(400, 'tenant and environment are required');
  if (!field('user')) return err(400, 'user is required');
  if (!field('password')) return err(400, 'password is required');
  if (!/filename="sdfbra\.txt"/i.test(r.raw)) return err(400, 'The file sdfbra.txt is required for dictionary updates.');
  dictMsg('Início de preparação de atualização de dicionário...');
  dictMsg(`Preparando ambiente do compilador com RPO de '${env}'...`);
  log(r, { tenant: rec(tenant)?.name ?? tenant, service: 'Dictionary Update', action: 'UPDDISTR', origin: ' ', destination: env, log_result: 'Dicionário atualizado com sucesso. 1 arquivo(s) aplicado(s).' });
  const id = logs.length;
  setTimeout(() => {
    dictMsg('Executando atualização do dicionário...');
    dictMsg('Systemload restaurado.');
    dictMsg('Atualização de dicionário concluída com sucesso!', { status: 'success', log_id: id });
  }, 800);
  return json(202, { message: 'Dictionary update started. Monitor progress via the console.', log_id: id });
});
raw('updateWebAgent', 'POST', '/update/webagent', (r) => {
  const field = (name: string) => new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)`).exec(r.raw)?.[1] ?? '';
  if (!field('topology')) return err(400, 'topology is required');
  const target = field('targetFolder');
  if (!target) return err(400, 'pasta de destino (targetFolder) é obrigatória');
  const count = (r.raw.match(/filename="/g) ?? []).length;
  if (!count) return err(400, 'nenhum arquivo enviado');
  const result = `${count} arquivo(s) copiado(s) para ${target}; WebAgent atualizado em 1 INI(s) e 0 JSON(s). Backup em: /totvs/bin/compiler/_update_backup/webagent`;
  log(r, { tenant: rec(field('topology'))?.name ?? field('topology'), service: 'Atualização', action: 'Atualizar WebAgent', origin: ' ', destination: ' ', log_result: result });
  const id = logs.length;
  alert(result);
  return json(202, { log_id: id, message: 'Atualização iniciada. Acompanhe o progresso pelo log.', async: true });
});
on('getSourcepathHistory', 'GET', '/history-sourcepath/{t}/{e}', (r) => {
  const { t, e } = r.params;
  const base = repoBase(t, e);
  const cur = current(t, e);
  const stamp = (ts: number) => new Date(ts * 1000).toISOString().replace('T', ' ').slice(0, 19);
  const folders = repoOf(t, e)
    .slice()
    .sort((a, b) => b.ts - a.ts)
    .map((f) => ({ folder_name: f.name, full_path: `${base}/${f.name}`, creation_timestamp: f.ts, creation_date: stamp(f.ts).slice(0, 10), creation_time: stamp(f.ts).slice(11), creation_datetime: stamp(f.ts), is_current: f.name === cur }));
  return json(200, { message: 'Sourcepath history retrieved successfully', current_sourcepath: `${base}/${cur}`, parent_directory: base, folder_count: folders.length, folders });
});
on('rollbackSourcepath', 'POST', '/rollback-sourcepath/{t}/{e}', (r) => {
  const { t, e } = r.params;
  const type = String(r.body.rollback_type || 'both').trim().toLowerCase();
  const f = repoOf(t, e).find((x) => Math.abs(x.ts - Number(r.body.selected_timestamp)) <= 5);
  if (!f) return err(404, 'No folder found matching the selected timestamp');
  if (f.name === current(t, e)) return err(400, 'Cannot rollback to the same folder you are already using');
  const to = `${repoBase(t, e)}/${f.name}`;
  if (type !== 'rpocustom') currentOf.set(`${t}/${e}`, f.name);
  log(r, { tenant: rec(t)?.name ?? t, service: 'All', action: 'Rollback', origin: e, destination: `[${e}]`, log_result: type === 'rpocustom' ? '' : to });
  return json(200, { message: 'Sourcepath rollback completed successfully', selected_folder: to, selected_timestamp: r.body.selected_timestamp, rollback_type: type, new_sourcepath: type === 'rpocustom' ? '' : to, new_rpocustom: type === 'sourcepath' ? '' : `${to}/custom.rpo`, environments_updated: [e], total_environments: 1 });
});
const versioned = new Set<string>();
on('checkEnvVersioning', 'POST', '/check-env-versioning', (r) => {
  const c = rec(r.body.tenant_id);
  if (!c) return err(404, `tenant '${r.body.tenant_id}' not found`);
  return json(200, {
    environments: (c.environments ?? []).map((e: string) => {
      const flat = e === 'FISCAL' && !versioned.has(`${c.id}/${e}`);
      const sp = flat ? repoBase(c.id, e) : `${repoBase(c.id, e)}/${current(c.id, e)}`;
      return { env: e, sourcepath: sp, rpocustom: `${sp}/custom.rpo`, is_versioned: !flat, found_in_file: c.path_to_ini?.[0] ?? '' };
    }),
  });
});
on('versionateEnvironments', 'POST', '/versionate-environments', (r) => {
  const c = rec(r.body.tenant_id);
  if (!c) return err(404, `tenant '${r.body.tenant_id}' not found`);
  return json(200, {
    results: (r.body.environments ?? []).map((e: string) => {
      versioned.add(`${c.id}/${e}`);
      return { env: e, old_path: repoBase(c.id, e), new_path: addFolder(c.id, e), success: true };
    }),
  });
});

// ---- Server information
on('getServerInfo', 'GET', '/server-info', () =>
  json(200, { memory: { total: 16e9, available: 9e9, used: 7e9, free: 5e9, percent: 40 + Math.random() * 10 }, cpu: { percent: 10 + Math.random() * 30 }, disk: { total: 500e9, used: 320e9, free: 180e9, percent: 64 }, network: { bytes_sent: Date.now() / 10, bytes_recv: Date.now() / 5, packets_sent: 1, packets_recv: 1 } }),
);
on('getServerInfoHistory', 'GET', '/server-info/history', () => {
  const now = Date.now();
  const samples = Array.from({ length: 120 }, (_, i) => {
    const at = now - (120 - i) * 5000;
    return { at, sample: { memory: { total: 16e9, available: 9e9, used: 7e9, free: 5e9, percent: 40 + 5 * Math.sin(i / 9) }, cpu: { percent: 20 + 15 * Math.sin(i / 5) }, disk: { total: 500e9, used: 320e9, free: 180e9, percent: 64 }, network: { bytes_sent: at / 10, bytes_recv: at / 5, packets_sent: 1, packets_recv: 1 } } };
  });
  return json(200, { now, samples });
});
on('getCpuCores', 'GET', '/cpu-cores', () => json(200, { logical_cores: 8, physical_cores: 4, hyperthreading_enabled: true, server: 'local' }));
const processes: E.ProcessRecord[] = [
  { pid: 100, name: 'appsrvlinux', display_name: 'totvs_prod_master', username: 'totvs', memory_mb: 812.5, cpu_percent: 3.2, status: 'running', type: 'process', create_time: Date.now() / 1000 - 3600, executable_path: '/totvs/prod/master/appsrvlinux' },
  { pid: null, name: 'cron', display_name: 'Regular background program processing daemon', username: '', memory_mb: 0, cpu_percent: 0, status: 'running', type: 'service', create_time: 0, executable_path: '' },
];
on('getHostServices', 'GET', '/user-windows-services', () => json(200, { server: 'local', total_services: processes.length, services: processes }));
on('getServiceDetail', 'GET', '/service-detail/{name}', (r) => {
  const p = processes.find((x) => x.display_name === r.params.name || x.name === r.params.name);
  return p ? json(200, { ...p }) : err(404, `Service '${r.params.name}' not found`);
});
on('getPorts', 'GET', '/get-ports/{s}', () => json(200, { success: true, data: { TCP: '1234', HTTP: '8080' } }));
on('getServicesMemory', 'GET', '/services-info/{t}', (r) =>
  json(200, { services_memory_usage: (rec(r.params.t)?.services ?? []).map((s: string) => ({ service: s, memory_used: status.get(s) === 'Running' ? 812.5 : 'Processo não encontrado' })) }),
);

// ---- Scheduled tasks (kept in memory; the mock has no clock of its own)
const schedActions: E.SchedulableAction[] = [
  { action: '/promote', label: 'Promover RPO', requires_service: false, requires_environment: true, requires_files: false },
  { action: '/stop-all', label: 'Parar Todos os Serviços', requires_service: false, requires_environment: false, requires_files: false },
  { action: '/exclusive-mode-on', label: 'Ativar Modo Exclusivo', requires_service: false, requires_environment: false, requires_files: false },
  { action: '/restart-service', label: 'Reiniciar Serviço', requires_service: true, requires_environment: false, requires_files: false },
  { action: '/run-script', label: 'Execução de Script', requires_service: false, requires_environment: false, requires_files: false, requires_script_path: true },
  { action: '/apply-patch', label: 'Aplicar Patch', requires_service: false, requires_environment: true, requires_files: true, file_extensions: ['ptm', 'pak', 'upd'] },
];
const schedTasks: E.ScheduledTask[] = [];
const stampNow = () => `${now().date}T${now().time}`;
const formField = (r: Request, name: string) => new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)`).exec(r.raw)?.[1];
const formFiles = (r: Request) => [...r.raw.matchAll(/name="files"; filename="([^"]*)"/g)].map((m) => ({ name: m[1], path: `/mock/scheduler_tasks/${m[1]}` }));
on('getSchedulableActions', 'GET', '/scheduler/actions', () => json(200, schedActions));
on('getScheduledTasks', 'GET', '/scheduler/tasks', (r) => json(200, schedTasks.filter((t) => !r.query.get('topology') || t.topology === r.query.get('topology'))));
raw('createScheduledTask', 'POST', '/scheduler/tasks', (r) => {
  const action = formField(r, 'action') ?? '';
  if (!schedActions.some((a) => a.action === action)) return err(400, 'Ação inválida');
  const files = formFiles(r);
  const t: E.ScheduledTask = {
    id: randomUUID(),
    topology: formField(r, 'topology') ?? '',
    user: r.user ?? 'unknown',
    action,
    payload: JSON.parse(formField(r, 'payload') || '{}'),
    schedule: JSON.parse(formField(r, 'schedule') || '{}'),
    files: files.length ? files : null,
    active: (formField(r, 'active') ?? '').toLowerCase() !== 'false',
    status: 'pending',
    last_run: null,
    last_error: null,
    created_at: stampNow(),
    updated_at: stampNow(),
  };
  schedTasks.push(t);
  return json(201, t);
});
raw('changeScheduledTask', 'PUT', '/scheduler/tasks/{id}', (r) => {
  const t = schedTasks.find((x) => x.id === r.params.id);
  if (!t) return err(404, 'Tarefa não encontrada');
  for (const k of ['topology', 'action'] as const) if (formField(r, k) !== undefined) t[k] = formField(r, k)!;
  if (formField(r, 'payload')) t.payload = JSON.parse(formField(r, 'payload')!);
  if (formField(r, 'schedule')) t.schedule = JSON.parse(formField(r, 'schedule')!);
  if (formField(r, 'active')) t.active = formField(r, 'active')!.toLowerCase() !== 'false';
  if (formFiles(r).length) t.files = formFiles(r);
  t.updated_at = stampNow();
  return json(200, t);
});
on('toggleScheduledTask', 'PATCH', '/scheduler/tasks/{id}/toggle', (r) => {
  const t = schedTasks.find((x) => x.id === r.params.id);
  if (!t) return err(404, 'Tarefa não encontrada');
  t.active = !t.active;
  t.updated_at = stampNow();
  return json(200, { id: t.id, active: t.active });
});
on('deleteScheduledTask', 'DELETE', '/scheduler/tasks/{id}', (r) => {
  const i = schedTasks.findIndex((x) => x.id === r.params.id);
  if (i < 0) return err(404, 'Tarefa não encontrada');
  schedTasks.splice(i, 1);
  return msg('Tarefa removida');
});
/** Minute and hour fields only, enough to show activations. */
function mockRuns(expression: string, count: number): string[] | string {
  const f = expression.trim().split(/\s+/);
  if (f.length !== 5) return `expected 5 fields, got ${f.length}`;
  const out: string[] = [];
  const d = new Date();
  d.setSeconds(0, 0);
  for (let i = 0; i < 60 * 24 * 8 && out.length < count; i++) {
    d.setMinutes(d.getMinutes() + 1);
    const ok = (field: string, v: number) => field === '*' || (field.startsWith('*/') ? v % Number(field.slice(2)) === 0 : field.split(',').map(Number).includes(v));
    if (ok(f[0], d.getMinutes()) && ok(f[1], d.getHours())) out.push(`${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:00Z`);
  }
  return out;
}
on('getTaskNextRuns', 'GET', '/scheduler/tasks/{id}/next-runs', (r) => {
  const t = schedTasks.find((x) => x.id === r.params.id);
  if (!t) return err(404, 'Tarefa não encontrada');
  const runs = mockRuns(t.schedule?.expression ?? '', Number(r.query.get('count') ?? 5));
  return typeof runs === 'string' ? err(400, runs) : json(200, { timezone: t.schedule?.timezone || 'UTC', runs });
});
on('previewCronRuns', 'GET', '/scheduler/next-runs', (r) => {
  const runs = mockRuns(r.query.get('expression') ?? '', Number(r.query.get('count') ?? 5));
  return typeof runs === 'string' ? err(400, runs) : json(200, { timezone: r.query.get('timezone') || 'UTC', runs });
});
on('updateServer', 'POST', '/update', () => msg('Update process started.'));

// ---- Topology audit
const auditReport = (id: string): E.AuditReport => ({
  topology: String(rec(id)?.name ?? id),
  grade: 'yellow',
  generated_at: '2025-03-01 10:00:00',
  checks: [
    { id: 'ini_readable', label: 'Leitura dos arquivos INI', severity: 'green', summary: 'Todos os arquivos INI configurados foram lidos com sucesso.', items: null },
    {
      id: 'shared_printer',
      label: 'Biblioteca de Impressão',
      severity: 'yellow',
      summary: 'printer ausente em uma ou mais pastas de binários.',
      items: [{ location: '/totvs/prod/slave1', detail: 'printer ausente' }],
    },
  ],
});
const auditSnapshots = new Map<string, E.AuditSnapshot>();
on('runAudit', 'GET', '/audit-topology/{id}', (r) => (rec(r.params.id) ? json(200, auditReport(r.params.id)) : err(404, 'Topology not found')));
on('getAuditSnapshot', 'GET', '/audit-snapshot/{id}', (r) => {
  const s = auditSnapshots.get(r.params.id);
  if (s) return json(200, s);
  // Served pending once; the stand-in "worker" has it ready for the next ask.
  auditSnapshots.set(r.params.id, {
    topology_id: r.params.id,
    grade: 'yellow',
    report: auditReport(r.params.id),
    status: 'completed',
    completed_at: new Date().toISOString(),
    duration_ms: 1840,
    next_run_at: new Date(Date.now() + 3600_000).toISOString(),
    stale: false,
  });
  return json<E.AuditSnapshot>(200, { topology_id: r.params.id, status: 'pending', stale: true });
});
raw('getAuditSnapshots', 'GET', '/audit-snapshots', () =>
  json(200, [...auditSnapshots.values()].map(({ report: _report, ...rest }) => rest)),
);
on('refreshAudit', 'POST', '/audit-refresh/{id}', (r) => (rec(r.params.id) ? json(200, { queued: true }) : err(404, 'Topology not found')));

// ---- Files: console logs, configured files, shared folders
const consoleLogs = new Map<string, string>([
  ['totvs_prod_master', '2024-06-03 08:00:01 appsrvlinux started\n2024-06-03 08:14:22 [ERRO] falha ao abrir SX2010\nThread ERROR (appsrv, 1234) ao gravar SC5\n2024-06-03 09:00:00 conexão encerrada\n'],
  ['totvs_prod_slave1', '2024-06-03 08:00:02 appsrvlinux started\n2024-06-03 10:30:00 error: timeout no DbAccess\n'],
]);
const attachment = (name: string, text: string, type = 'application/octet-stream') => ({
  status: 200,
  text,
  headers: { 'Content-Type': type, 'Content-Disposition': `attachment; filename="${name.replace(/["\\]/g, '\\$&')}"` },
});
raw('downloadServiceLog', 'GET', '/get-log/{s}', (r) =>
  consoleLogs.has(r.params.s) ? attachment('console.log', consoleLogs.get(r.params.s)!, 'text/plain; charset=utf-8') : err(404, 'log file not found'),
);
on('deleteServiceLog', 'DELETE', '/delete-log/{s}', (r) => {
  if (r.params.s.includes('@')) return err(400, 'remote log deletion not supported');
  if (!consoleLogs.delete(r.params.s)) return err(404, 'log file not found');
  return msg('log file deleted');
});
raw('searchLogs', 'GET', '/search-logs/{t}', (r) => {
  const q = (r.query.get('q') ?? '').trim().toLowerCase();
  if (!q) return err(400, 'q (keyword) is required');
  const c = rec(r.params.t);
  if (!c) return err(404, 'tenant not found');
  return { sse: logEvents(c.services ?? [], q) };
});
function* logEvents(services: string[], q: string): Generator<E.SearchEvent> {
  for (const s of services) {
    if (s.includes('@')) {
      yield { type: 'skipped', service: s, reason: 'remote service not supported' };
      continue;
    }
    const text = consoleLogs.get(s);
    if (text === undefined) {
      yield { type: 'skipped', service: s, reason: 'log file not found' };
      continue;
    }
    const lines = text.split('\n');
    const file = `/totvs/${s}/console.log`;
    for (const [i, l] of lines.entries()) {
      if (!l.toLowerCase().includes(q)) continue;
      const from = Math.max(0, i - 3);
      yield { type: 'match', service: s, file, line: i + 1, contextStart: from + 1, snippet: lines.slice(from, i + 1).join('\n') };
    }
  }
  yield { type: 'done' };
}
on('listConfiguredFiles', 'GET', '/list-files/{id}', (r) => {
  const c = rec(r.params.id);
  if (!c) return err(404, `tenant ${r.params.id} not found`);
  return json(200, (c.path_to_files ?? []).filter((f: Rec) => String(f.name ?? '').trim()).map((f: Rec) => ({ id: f.id, name: String(f.name).trim() })));
});
raw('downloadConfiguredFile', 'GET', '/download-file/{id}/{f}', (r) => {
  const f = (rec(r.params.id)?.path_to_files ?? []).find((x: Rec) => String(x.id) === r.params.f);
  if (!f) return err(404, `file ${r.params.f} not found in tenant ${r.params.id}`);
  return attachment(f.name || String(f.path).split('/').pop(), `conteúdo de ${f.path}\n`);
});
on('cleanupFiles', 'DELETE', '/cleanup-files/{id}', (r) => {
  const mode = r.query.get('mode');
  if (mode !== 'all' && mode !== 'tsk') return err(400, "mode must be 'all' or 'tsk'");
  if (!rec(r.params.id)) return err(404, `tenant ${r.params.id} not found`);
  return json(200, { deleted: mode === 'all' ? 12 : 2, failed: 0, rootpath: '/totvs/protheus_data' });
});
raw('downloadRpo', 'GET', '/download-rpo/{id}/{env}', (r) =>
  rec(r.params.id)?.environments?.includes(r.params.env)
    ? attachment(`${r.params.env}_rpo.zip`, 'PK (arquivo de demonstração)', 'application/zip')
    : err(404, `environment ${r.params.env} not found`),
);

// One tree per shared folder: relative path → entry.
type Node = { dir: boolean; content: string; mtime: string };
const trees = new Map<string, Map<string, Node>>();
function tree(id: string, folder: string) {
  const c = rec(id);
  if (!c) return `topology ${id} not found`;
  if (!(c.shared_folders ?? []).some((f: Rec) => String(f.id) === folder)) return `folder ${folder} not found in topology`;
  const k = `${id}/${folder}`;
  if (!trees.has(k)) {
    const t = new Date().toISOString();
    const dir = { dir: true, content: '', mtime: t };
    trees.set(
      k,
      new Map<string, Node>([
        ['2024-05', dir],
        ['2024-05/tttp120_fat.ptm', { dir: false, content: 'x'.repeat(2048), mtime: t }],
        ['2024-06', dir],
        ['2024-06/fiscal', dir],
        ['2024-06/fiscal/sped_0624.ptm', { dir: false, content: 'y'.repeat(2048), mtime: t }],
        ['LEIAME.txt', { dir: false, content: 'Patches aprovados para produção, por mês.\n', mtime: t }],
      ]),
    );
  }
  return trees.get(k)!;
}
/** The relative path cleaned, or null when it climbs out of the folder. */
function inside(p: string): string | null {
  const out: string[] = [];
  for (const part of p.split('/')) {
    if (!part || part === '.') continue;
    if (part === '..') {
      if (!out.length) return null;
      out.pop();
    } else out.push(part);
  }
  return out.join('/');
}
const parentOf = (p: string) => p.split('/').slice(0, -1).join('/');
on('listSharedFolder', 'GET', '/shared-folder-files/{id}/{folder}', (r) => {
  const t = tree(r.params.id, r.params.folder);
  if (typeof t === 'string') return err(404, t);
  const sub = inside(r.query.get('subpath') ?? '');
  if (sub === null) return err(400, 'invalid subpath');
  if (sub && !t.get(sub)?.dir) return err(500, `failed to read folder: open ${sub}: no such file or directory`);
  return json(
    200,
    [...t.entries()]
      .filter(([p]) => parentOf(p) === sub)
      .map(([p, n]) => ({ name: p.split('/').pop()!, size: n.content.length, modTime: n.mtime, isDir: n.dir }))
      .sort((a, b) => (a.name < b.name ? -1 : 1)),
  );
});
on('uploadSharedFile', 'POST', '/shared-folder-files/{id}/{folder}', (r) => {
  const t = tree(r.params.id, r.params.folder);
  if (typeof t === 'string') return err(404, t);
  const sub = inside(r.query.get('subpath') ?? '');
  if (sub === null) return err(400, 'invalid subpath');
  const m = /name="file"; filename="([^"]*)"\r\n(?:[^\r]*\r\n)*?\r\n([\s\S]*?)\r\n--/.exec(r.raw);
  if (!m) return err(400, 'file field missing: http: no such file');
  const name = m[1].split('/').pop()!;
  t.set(sub ? `${sub}/${name}` : name, { dir: false, content: m[2], mtime: new Date().toISOString() });
  return json(200, { message: 'File uploaded successfully', filename: name });
});
on('deleteSharedEntry', 'DELETE', '/shared-folder-files/{id}/{folder}', (r) => {
  const t = tree(r.params.id, r.params.folder);
  if (typeof t === 'string') return err(404, t);
  const p = inside(r.query.get('file') ?? '');
  if (!p) return err(400, 'invalid file path');
  if (!t.has(p)) return err(500, `failed to delete: remove ${p}: no such file or directory`);
  if ([...t.keys()].some((k) => parentOf(k) === p)) return err(500, `failed to delete: remove ${p}: directory not empty`);
  t.delete(p);
  return msg('Deleted successfully');
});
on('renameSharedEntry', 'PATCH', '/shared-folder-files/{id}/{folder}', (r) => {
  const oldName = String(r.body.old_name ?? '').trim();
  const newName = String(r.body.new_name ?? '').trim();
  if (!oldName || !newName) return err(400, 'old_name and new_name are required');
  if (/[/\\]/.test(newName) || newName === '.' || newName === '..') return err(400, 'new_name must be a plain filename with no path separators');
  const t = tree(r.params.id, r.params.folder);
  if (typeof t === 'string') return err(404, t);
  const from = inside(oldName);
  if (!from) return err(400, 'invalid old_name path');
  if (!t.has(from)) return err(404, `not found: ${oldName}`);
  const to = parentOf(from) ? `${parentOf(from)}/${newName}` : newName;
  if (t.has(to)) return err(409, `${newName} already exists`);
  for (const [k, n] of [...t.entries()]) {
    if (k === from || k.startsWith(from + '/')) {
      t.delete(k);
      t.set(to + k.slice(from.length), n);
    }
  }
  return json(200, { message: 'Renamed successfully', filename: newName });
});
on('makeSharedDir', 'PUT', '/shared-folder-dir/{id}/{folder}', (r) => {
  const path = String(r.body.path ?? '').trim();
  if (!path) return err(400, "field 'path' is required");
  const t = tree(r.params.id, r.params.folder);
  if (typeof t === 'string') return err(404, t);
  const p = inside(path);
  if (!p) return err(400, 'invalid path');
  if (t.has(p)) return err(409, 'directory already exists');
  if (parentOf(p) && !t.get(parentOf(p))?.dir) return err(500, `failed to create directory: mkdir ${p}: no such file or directory`);
  t.set(p, { dir: true, content: '', mtime: new Date().toISOString() });
  return json(200, { message: 'Directory created successfully', path });
});
raw('downloadSharedFile', 'GET', '/shared-folder-download/{id}/{folder}', (r) => {
  const file = r.query.get('file') ?? '';
  if (!file) return err(400, 'file query param required');
  const t = tree(r.params.id, r.params.folder);
  if (typeof t === 'string') return err(404, t);
  const p = inside(file);
  if (p === null) return err(400, 'invalid file path');
  const n = t.get(p);
  if (!n || n.dir) return err(404, `failed to read file: open ${p}: no such file`);
  return attachment(p.split('/').pop()!, n.content);
});
raw('downloadSharedZip', 'POST', '/shared-folder-download-zip/{id}/{folder}', (r) => {
  if (!Array.isArray(r.body.files) || !r.body.files.length) return err(400, 'files array required');
  const t = tree(r.params.id, r.params.folder);
  if (typeof t === 'string') return err(404, t);
  // Not a real archive: the names it would hold, one a line.
  const names = r.body.files.map((f: string) => inside(String(f))).filter((p: string | null) => p && t.get(p) && !t.get(p)!.dir);
  return attachment('download.zip', names.join('\n'), 'application/zip');
});

// ---- Support (administrators, but for reading the identification)
const setup: Record<string, string> = {
  app_port: '5099',
  tenant_code: 'MOCK',
  tenant_name: 'Empresa de Demonstração',
  log_level: 'INFO',
  kill_service_timeout: '20',
  tenant_logo: '',
};
const serverLog = Array.from({ length: 300 }, (_, i) => `2024-06-03T08:${pad(Math.floor(i / 60))}:${pad(i % 60)}Z INFO mock line ${i + 1}`).join('\n') + '\n';
const failure = (status: number, error: string) => ({ status, body: { success: false, error } });
const excerpt = (path: string, text: string, lines: number, requested: string): E.LogExcerpt => {
  const pieces = text.split('\n');
  const from = lines > 0 && lines < pieces.length ? pieces.length - lines : 0;
  return { content: pieces.slice(from).join('\n'), file_path: path, file_size: text.length, lines_returned: pieces.length - from, lines_requested: requested };
};
raw('getTenantInfo', 'GET', '/tenant-info', () => json(200, { success: true, data: { customer_id: setup.tenant_code, customer_name: setup.tenant_name } }));
on('putTenantInfo', 'PUT', '/tenant-info', (r) => {
  if (!isAdmin(r)) return failure(403, 'Acesso restrito a administradores');
  const b = r.body;
  if (!b || Object.values(b).some((v) => typeof v !== 'string')) return failure(400, 'Nenhum dado JSON fornecido');
  for (const k of ['customer_id', 'customer_name']) if (!b[k]) return failure(400, `Campo obrigatório ausente: ${k}`);
  setup.tenant_code = b.customer_id;
  setup.tenant_name = b.customer_name;
  return json(200, { success: true, message: 'Informações do tenant atualizadas com sucesso', data: { customer_id: b.customer_id, customer_name: b.customer_name } });
});
raw('getServerLog', 'GET', '/brimvale-log', (r) => {
  if (!isAdmin(r)) return failure(403, 'Acesso restrito a administradores');
  if (r.query.get('download') === 'true') {
    return r.query.get('file') === 'check_updates' ? attachment('check_updates.log', 'updater ok\n') : attachment('brimvale.log', serverLog);
  }
  const text = r.query.get('lines') ?? '';
  if (text && !/^[+-]?\d+$/.test(text)) return failure(400, 'Parâmetro lines inválido');
  return json(200, {
    success: true,
    data: { brimvale_log: excerpt('/opt/brimvale/brimvale.log', serverLog, Number(text || 0), text || 'all'), check_updates_log: excerpt('/opt/brimvale/check_updates.log', 'updater ok\n', 20, '20') },
  });
});
// Answered by the route above (download=true); listed so the download endpoint has its route.
raw('downloadServerLog', 'GET', '/brimvale-log', () => attachment('brimvale.log', serverLog));
raw('getSetupSettings', 'GET', '/config-ini', (r) => (isAdmin(r) ? json(200, { success: true, data: setup }) : failure(403, 'Acesso restrito a administradores')));
on('putSetupSettings', 'PUT', '/config-ini', (r) => {
  if (!isAdmin(r)) return failure(403, 'Acesso restrito a administradores');
  const b = r.body as Record<string, unknown>;
  if ('kill_service_timeout' in b) {
    const v = b.kill_service_timeout;
    const n = typeof v === 'number' ? Math.trunc(v) : typeof v === 'string' && /^[+-]?\d+$/.test(v.trim()) ? Number(v.trim()) : 0;
    if (n <= 0) return failure(400, 'kill_service_timeout deve ser maior que 0');
  }
  for (const [k, v] of Object.entries(b)) {
    const existing = Object.keys(setup).find((x) => x.toLowerCase() === k.toLowerCase());
    if (existing) delete setup[existing];
    setup[k] = typeof v === 'string' ? v : JSON.stringify(v);
  }
  return json(200, { success: true, message: `Configurações atualizadas com sucesso: ${Object.keys(b).join(', ')}`, data: b as Record<string, string> });
});
on('uploadLogo', 'POST', '/upload-logo', (r) => {
  if (!isAdmin(r)) return failure(403, 'Acesso restrito a administradores');
  const name = /name="file"; filename="([^"]*)"/.exec(r.raw)?.[1];
  if (!name) return failure(400, 'Arquivo não enviado');
  if (!/\.(png|jpe?g|gif|svg|webp|ico|bmp)$/i.test(name)) return failure(400, 'Formato de imagem inválido');
  setup.tenant_logo = `/opt/brimvale/${name}`;
  return json(200, { success: true, message: 'Logo atualizado com sucesso', tenant_logo: setup.tenant_logo });
});

// ---- Topology binary updates
const updateBackups = new Map<string, E.UpdateBackup[]>();
on('getUpdateServices', 'GET', '/update/services/{topology}', (r) => {
  const t = rec(r.params.topology);
  if (!t) return err(404, `topology '${r.params.topology}' not found`);
  return json(
    200,
    (Array.isArray(t.services) ? (t.services as string[]) : []).map((name) => ({
      name,
      exec_dir: name.includes('@') ? '' : `/totvs/${t.id}/${name}`,
      remote: name.includes('@'),
      resolved: !name.includes('@'),
      dbaccess: /dbaccess/i.test(name),
      tss: /tss/i.test(name),
    })),
  );
});
on('getUpdateBackups', 'GET', '/update/backups/{topology}', (r) => json(200, updateBackups.get(r.params.topology) ?? []));
on('deleteUpdateBackups', 'DELETE', '/update/backups/{topology}', (r) => {
  if (!isAdmin(r)) return err(403, 'Access denied. Admin privileges required.');
  const name = r.query.get('name')?.trim() ?? '';
  const list = updateBackups.get(r.params.topology) ?? [];
  if (name && (name.includes('/') || name === '.' || name === '..')) return err(400, 'nome de backup inválido');
  const kept = name ? list.filter((b) => b.name !== name) : [];
  if (kept.length === list.length) return err(404, 'backup não encontrado');
  updateBackups.set(r.params.topology, kept);
  return msg(name ? `Backup '${name}' eliminado` : 'Todos os backups de atualização foram eliminados');
});
on('getLogRow', 'GET', '/logs/{id}', (r) => {
  const row = logs.find((l) => l.id === Number(r.params.id));
  return row ? json(200, row) : err(404, 'Log entry not found');
});
raw('startBinaryUpdate', 'POST', '/update/{route}', (r) => {
  const field = (name: string) => new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)`).exec(r.raw)?.[1] ?? '';
  const topology = field('topology');
  const file = /name="file"; filename="([^"]*)"/.exec(r.raw)?.[1] ?? '';
  if (!topology) return err(400, 'topology is required');
  if (!file) return err(400, 'nenhum arquivo enviado');
  const label = `Atualizar ${r.params.route}`;
  log(r, { tenant: rec(topology)?.name ?? topology, service: 'Atualização', action: label, result: 'In Progress', log_result: `${label} em andamento...` });
  const row = logs[logs.length - 1];
  const stamp = now();
  const backup = `${stamp.date.replaceAll('-', '')}_${stamp.time.replaceAll(':', '')}`;
  const steps = [`Extraindo ${file}...`, 'Realizando backup dos arquivos...', 'Substituindo arquivos...'];
  steps.forEach((text, i) => setTimeout(() => ((row.log_result = text), alert(text)), 300 * (i + 1)));
  setTimeout(() => {
    row.result = 'Success';
    row.log_result = `2 arquivo(s) atualizado(s) em 1 serviço(s). Backup em: /totvs/compiler/_update_backup/${backup}/${r.params.route}`;
    alert(row.log_result);
    updateBackups.set(topology, [{ name: backup, modified: `${stamp.date} ${stamp.time}`, size_bytes: 4096 }, ...(updateBackups.get(topology) ?? [])]);
  }, 1200);
  return json(202, { log_id: row.id, message: 'Atualização iniciada. Acompanhe o progresso pelo log.', async: true });
});

// ---- Source compilation and patch generation ----------------------------------
const patchObjects = new Map<string, E.PatchObject[]>();
function objectsOf(t: string, e: string): E.PatchObject[] {
  const key = `${t}/${e}`;
  if (!patchObjects.has(key))
    patchObjects.set(key, [
      { name: 'MATA010.PRW', datetime: '2024-03-13 08:00:00', status: 'OK', rpo_type: 'DEFAULT' },
      { name: 'FINA050.PRW', datetime: '2024-03-13 08:00:00', status: 'OK', rpo_type: 'DEFAULT' },
      { name: 'U_FATURA.TLPP', datetime: '2024-03-13 09:30:00', status: 'OK', rpo_type: 'USER' },
    ]);
  return patchObjects.get(key)!;
}
function compiled(t: string, e: string, names: string[]) {
  const list = objectsOf(t, e);
  const at = `${now().date} ${now().time}`;
  for (const n of names) {
    const o = { name: n.toUpperCase(), datetime: at, status: 'OK', rpo_type: 'USER' };
    const i = list.findIndex((x) => x.name === o.name);
    if (i >= 0) list[i] = o;
    else list.push(o);
  }
}
const SOURCE = /\.(prw|tlpp)$/i;
on('compileSources', 'POST', '/compile-source', (r) => {
  const tenant = formField(r, 'tenant') ?? '';
  const env = formField(r, 'environment') ?? '';
  if (!tenant || !env) return err(400, 'tenant and environment are required');
  const names = [...r.raw.matchAll(/name="sourceFiles"; filename="([^"]*)"/g)].map((m) => m[1]);
  if (!names.length) return err(400, 'no files uploaded');
  const bad = names.find((n) => !SOURCE.test(n) && !/\.(zip|tgz|tar\.gz)$/i.test(n));
  if (bad) return err(400, `invalid file type: ${bad}; only .prw/.tlpp allowed`);
  alert('Início de compilação de fontes...');
  const to = addFolder(tenant, env);
  compiled(tenant, env, names.filter((n) => SOURCE.test(n)));
  alert(`Compilação concluída. Novo destino: ${to}`);
  alert('Final de compilação de fontes...');
  log(r, { tenant: rec(tenant)?.name ?? tenant, service: 'Source Compilation', action: 'Compile', origin: ' ', destination: env, log_result: `Fontes compilados com sucesso: ${names.join(', ')}` });
  return json(200, { message: 'Sources compiled successfully and environment updated.', new_destination: to });
});
on('gitCheck', 'GET', '/git-check', () => json(200, { installed: true, version: 'git version 2.39.5' }));
// The first pull of each topology brings two sources; later ones find nothing new.
const pulled = new Set<string>();
on('gitCompile', 'POST', '/git-compile', (r) => {
  const tenant = String(r.body.tenant ?? '').trim();
  if (!tenant) return err(400, 'tenant is required');
  const c = rec(tenant);
  if (!c) return err(500, `tenant ${tenant} not found in config.json`);
  const env = String(r.body.environment ?? '').trim() || String(c.git_target_environment ?? '') || String(c.environments?.[0] ?? '');
  alert('Iniciando git pull e compilação de fontes...');
  if (pulled.has(tenant)) {
    alert('Nenhum arquivo .prw/.tlpp alterado no pull. Compilação não necessária.');
    return json(200, { message: 'Already up to date. No .prw/.tlpp files changed.', pull_output: 'Already up to date.', changed_files: [] });
  }
  pulled.add(tenant);
  const changed = ['FATA900.prw', 'FinIntegra.tlpp'];
  alert(`Compilando ${changed.length} arquivo(s) do repositório...`);
  const to = addFolder(tenant, env);
  compiled(tenant, env, changed);
  alert(`Compilação concluída. Novo destino: ${to}`);
  alert('Compilação git finalizada.');
  log(r, { tenant: c.name ?? tenant, service: 'Git Compile', action: 'Compile', origin: String(c.git_repo_url ?? ''), destination: env, log_result: `Fontes compilados com sucesso: ${changed.join(', ')}` });
  const pull = `Updating 4e75779..7ffb199\nFast-forward\n fontes/faturamento/FATA900.prw | 7 +++++++\n fontes/financeiro/FinIntegra.tlpp | 4 ++++\n 2 files changed, 11 insertions(+)`;
  return json(200, { message: 'Sources compiled successfully and environment updated.', changed_files: changed, pull_output: pull, new_destination: to });
});
on('uploadIncludes', 'POST', '/upload-includes', (r) => {
  if (!isAdmin(r)) return failure(403, 'Acesso restrito a administradores');
  const name = /name="includesZip"; filename="([^"]*)"/.exec(r.raw)?.[1];
  if (!name) return err(400, 'no file uploaded');
  if (!/\.(zip|tgz|tar\.gz)$/i.test(name)) return err(400, `invalid file type: ${name}; send a .zip archive`);
  const compiler = String(rec(formField(r, 'tenant') ?? '')?.path_to_compiler ?? '');
  if (!compiler) return err(400, 'Defina o caminho do appserver.ini do compilador antes de enviar os includes.');
  const destination = compiler.replace(/[^/]*$/, 'includes');
  return json(200, { message: '2 arquivo(s) extraído(s) com sucesso.', destination, files: ['protheus.ch', 'totvs.ch'] });
});
on('listPatchObjects', 'POST', '/list-patch-objects', (r) => {
  const tenant = String(r.body.tenantId ?? '').trim();
  const env = String(r.body.environment ?? '').trim();
  if (!tenant || !env) return err(400, 'tenantId and environment are required');
  if (!rec(tenant)) return err(404, `no tenant found with id ${tenant}`);
  return json(200, { success: true, environment: env, objects: objectsOf(tenant, env) });
});
raw('generatePatch', 'POST', '/generate-patch', (r) => {
  const tenant = String(r.body.tenantId ?? '').trim();
  const env = String(r.body.environment ?? '').trim();
  const wanted = (Array.isArray(r.body.objects) ? r.body.objects : []).map((o: unknown) => String(o).trim()).filter(Boolean);
  if (!tenant || !env) return err(400, 'tenantId and environment are required');
  if (!wanted.length) return err(400, 'select at least one object to package');
  const objects = objectsOf(tenant, env).filter((o) => wanted.includes(o.name));
  const requested = String(r.body.patchName ?? '').trim().replace(/\\/g, '/').split('/').pop()!.replace(/^[/. ]+|[/. ]+$/g, '');
  const name = !requested ? `${env.toLowerCase()}_patch.ptm` : /\.ptm$/i.test(requested) ? requested : `${requested}.ptm`;
  log(r, { tenant: rec(tenant)?.name ?? tenant, service: 'Patch Generate', action: 'Generate', origin: env, destination: ' ', log_result: `Patch gerado: ${name} (${wanted.length} objetos)` });
  return attachment(name, '#BVPTM 1\n' + objects.map((o) => `${o.name}|${o.datetime}|${o.rpo_type}|0000000000000000\n`).join(''));
});

// ---- Compiler generation and repository inspection
const compilers = new Set<string>();
on('generateCompiler', 'POST', '/generate-compiler', (r) => {
  const { topology, service, environment, port } = r.body as Record<string, string>;
  if (!topology || !service || !environment || !port) return err(400, 'Campos obrigatórios ausentes: topology, service, environment, port');
  if (!/^\d+$/.test(port) || Number(port) < 1 || Number(port) > 65535) return err(400, 'Porta inválida: informe um valor entre 1 e 65535');
  const c = rec(topology);
  if (!c) return err(404, `Topology '${topology}' não encontrada`);
  const svc = (c.services ?? []).find((s: string) => s.toLowerCase() === service.toLowerCase());
  if (!svc) return err(400, `serviço '${service}' não configurado para esta topologia`);
  const env = (c.environments ?? []).find((e: string) => e.toLowerCase() === environment.toLowerCase());
  if (!env) return err(400, `ambiente '${environment}' não configurado para esta topologia`);
  const folder = `/totvs/bin/${svc}_brimvale`;
  const updated = compilers.has(folder);
  compilers.add(folder);
  const sp = `/totvs/apo/${c.id}/patch_apply/0001`;
  log(r, { tenant: c.name ?? c.id, service: svc, action: 'Gerar Compiler', origin: `/totvs/bin/${svc}`, log_result: `Pasta compiler ${updated ? 'recriada (instalação anterior removida)' : 'criada'}: ${folder}` });
  return json(200, { success: true, updated, compiler_folder: folder, compiler_ini: `${folder}/appserver.ini`, patch_apply_environment: 'patch_apply', base_environment: env, service: svc, sourcepath: sp, rpocustom: `${sp}/custom.rpo`, port });
});
on('checkCompiler', 'POST', '/check-compiler', (r) => {
  const c = rec(r.body.topology);
  if (!c?.path_to_compiler) return err(400, 'path_to_compiler não configurado para esta topologia');
  const dir = c.path_to_compiler.replace(/\/[^/]*$/, '');
  return json(200, { ok: true, message: `appsrvlinux OK — encontrado em ${dir}` });
});
on('getRpoHash', 'POST', '/get-rpo-hash', (r) => {
  const { tenantId, environmentId } = r.body as Record<string, string>;
  if (!tenantId || !environmentId) return err(400, 'Missing required fields: tenantId, environmentId');
  const c = rec(tenantId);
  if (!c) return err(404, `No tenant found with id ${tenantId}`);
  if (!(c.environments ?? []).includes(environmentId)) return err(400, `Environment '${environmentId}' not found in tenant '${tenantId}'`);
  const hex = (s: string) => Array.from(s).reduce((h, ch) => (h * 31 + ch.charCodeAt(0)) >>> 0, 7).toString(16).padStart(8, '0');
  const cur = current(c.id, environmentId);
  return json(200, { rpo_hash: hex(`${environmentId}${cur}`) + hex(cur), rpo_timestamp: '2025-02-03T14:30:00-03:00', custom_hash: hex(`${cur}${environmentId}`) + hex(environmentId), custom_timestamp: '2025-02-03T14:30:00-03:00' });
});
on('compareRepositories', 'POST', '/compare-it', (r) => {
  const b = r.body as Record<string, string>;
  if (!b.tenantId) return err(400, 'Missing required field: tenantId');
  const envs = !!(b.environment1 && b.environment2);
  const folders = !!(b.folder1 && b.folder2);
  if (!envs && !folders) return err(400, 'Must provide either (environment1, environment2) or (folder1, folder2)');
  if (envs && folders) return err(400, 'Cannot provide both environments and folders');
  const [s1, s2] = envs ? [b.environment1, b.environment2] : [b.folder1.trim(), b.folder2.trim()];
  if (s1 === s2) return err(400, envs ? 'environment1 and environment2 must be different' : 'folder1 and folder2 must be different');
  const name = (s: string) => (envs ? s : s.replace(/\/+$/, '').split('/').at(-1) ?? s);
  const obj = (n: string, d: string, t = 'DEFAULT') => ({ name: n, datetime: d, status: 'OK', rpo_type: t });
  return json(200, {
    success: true,
    comparison_mode: envs ? ('environments' as const) : ('folders' as const),
    source1: s1,
    source2: s2,
    comparison: {
      summary: {
        file1: { path: `/totvs/inspector/${name(s1)}/inspector_objects.txt`, total_objects: 8, generated: '2025-02-03 14:30:00', environment: name(s1) },
        file2: { path: `/totvs/inspector/${name(s2)}/inspector_objects.txt`, total_objects: 8, generated: '2025-02-03 14:30:05', environment: name(s2) },
        summary: { added: 1, removed: 1, modified: 1, unchanged: 6 },
      },
      details: {
        added: [obj('U_BOLETO.TLPP', '2025-02-10 09:00:00', 'USER')],
        removed: [obj('MATR110.PRW', '2024-03-13 08:00:00')],
        modified: [{ name: 'FINA050.PRW', changes: { datetime: { old: '2024-03-13 08:00:00', new: '2025-01-20 10:00:00' } } }],
      },
    },
  });
});
