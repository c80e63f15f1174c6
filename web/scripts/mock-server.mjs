// A stand-in backend for working on the console without a full installation:
// serves dist/ and answers the JSON API from memory, with a Socket.IO channel
// that pushes "monitor" states. Usage: npx vite build && node scripts/mock-server.mjs [port]
import { createServer } from 'node:http';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { extname, join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { Server } from 'socket.io';

const PORT = Number(process.argv[2] ?? 5099);
const DIST = new URL('../dist/', import.meta.url).pathname;

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
const tokenFor = (user) => `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ user, exp: Math.floor(Date.now() / 1000) + 172800 })}.mock`;
const userOf = (auth) => {
  try {
    return JSON.parse(Buffer.from(auth.split(' ')[1].split('.')[1], 'base64url').toString()).user;
  } catch {
    return null;
  }
};
const pad = (n) => String(n).padStart(2, '0');
const now = () => {
  const d = new Date();
  return { date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`, time: `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}` };
};

const INI = (env, src) => `; TOTVS Application Server\n[General]\nMaxStringSize=10\nConsoleLog=1\n\n[${env}]\nSourcePath=${src}\nRootPath=/totvs/protheus_data\nStartPath=/system/\nRpoDb=top\nTheme=ocean\n\n[TCP]\nTYPE=TCPIP\nPort=1234\n`;
const files = new Map([
  ['/totvs/prod/master/appserver.ini', INI('PRODUCAO', '/totvs/apo/producao/3')],
  ['/totvs/prod/slave1/appserver.ini', INI('PRODUCAO', '/totvs/apo/producao/3').replace('MaxStringSize=10', 'MaxStringSize=500')],
  ['/totvs/prod/compiler/appserver.ini', INI('PRODUCAO', '/totvs/apo/producao/3')],
]);
const backups = new Map();
const serviceIni = (s) => (s.includes('slave') ? '/totvs/prod/slave1/appserver.ini' : '/totvs/prod/master/appserver.ini');

let configs = [
  {
    id: 'prod', name: 'Produção', topology_type: 'production',
    services: ['totvs_prod_master', 'totvs_prod_slave1', 'totvs_dbaccess_prod@db01'],
    services_always_on: ['totvs_prod_master'], exclusive_mode_services: ['totvs_dbaccess_prod@db01'], services_refresh_schedule: [],
    environments: ['PRODUCAO', 'FISCAL'], path_to_ini: ['/totvs/prod/master/appserver.ini', '/totvs/prod/slave1/appserver.ini'],
    path_to_compiler: '/totvs/prod/compiler/appserver.ini', compiler_environment: 'PRODUCAO',
    path_to_files: [{ id: '1', name: 'Console', path: '/totvs/prod/master/console.log' }], shared_folders: [],
    git_access_token: 'secret',
  },
  { id: '7', name: 'Homologação', topology_type: 'homologation', services: ['totvs_hml'], environments: ['HOMOLOG'], path_to_ini: ['/totvs/prod/master/appserver.ini'] },
];
const status = new Map([['totvs_prod_master', 'Running'], ['totvs_prod_slave1', 'Running'], ['totvs_dbaccess_prod@db01', 'Stopped'], ['totvs_hml', 'Running']]);
const exclusive = new Map();
const users = [{ username: 'admin', password: 'admin', name: 'Administrator', role: 'admin', email: 'admin@example.com', company: 'Example Corp', cellphone: '', theme: 'light' }];
const groups = [{ group_id: 'admin', name: 'Administrator', active: 1 }, { group_id: 'ops', name: 'Operações', active: 1 }];
const access = { topology: [], environment: [], service: [] };
const logs = [];
const forum = [];

function log(req, fields) {
  logs.push({ id: logs.length + 1, ...now(), finish_date: now().date, finish_time: now().time, user: userOf(req.headers.authorization ?? '') ?? 'scheduler', tenant: '', origin_tenant: null, destination_tenant: null, service: null, action: null, origin: null, destination: null, result: 'Success', log_result: '', ...fields });
}
const rec = (id) => configs.find((c) => String(c.id) === String(id));
const safe = (c) => { const { git_access_token, ...r } = c; return { ...r, git_has_token: !!git_access_token }; };
const svc = (name) => ({ Name: name, DisplayName: name, Status: status.get(name) ?? 'Service not found.' });

let io;
const alert = (content) => io?.emit('alert', { data: { channel: 'alert', id: randomUUID(), timestamp: new Date().toISOString(), content, user_id: 'system' } });
function monitor() {
  for (const c of configs) if (!exclusive.get(c.id)) io?.emit('monitor', { data: { channel: 'monitor', id: c.id, topology: c.name, services: (c.services ?? []).map(svc), user_id: 'system' } });
}

const routes = [];
const on = (method, pattern, fn) => routes.push({ method, re: new RegExp('^' + pattern.replace(/\{(\w+)\}/g, '(?<$1>[^/]+)') + '$'), fn });
const json = (status, body) => ({ status, body });
const err = (status, error) => json(status, { error });
const isAdmin = (req) => (users.find((u) => u.username === userOf(req.headers.authorization ?? ''))?.role ?? '').toLowerCase() === 'admin';

on('POST', '/oauth', (req, b) => {
  const u = users.find((x) => x.username === b?.username && x.password === b?.password);
  if (!u) return err(401, 'Invalid username or password');
  return json(200, { access_token: tokenFor(u.username), refresh_token: tokenFor(u.username), expires_on: Math.floor(Date.now() / 1000) + 172800, tenant_code: 'MOCK', tenant_name: 'Empresa de Demonstração' });
});
on('POST', '/refresh-token', (req, b) => json(200, { access_token: b.refresh_token, refresh_token: b.refresh_token, expires_on: Math.floor(Date.now() / 1000) + 172800, tenant_code: 'MOCK', tenant_name: 'Empresa de Demonstração' }));
on('GET', '/version', () => json(200, { version: '1.0.0-mock', build: new Date().toISOString() }));
on('GET', '/configs', () => json(200, configs.map(safe)));
on('GET', '/configs/{id}', (r, b, p) => (rec(p.id) ? json(200, safe(rec(p.id))) : err(404, 'Topology not found')));
on('POST', '/configs', (r, b) => { const id = b.id || randomUUID(); if (rec(id)) return err(400, 'Topology with this ID already exists'); const n = { ...b, id }; configs.push(n); return json(201, safe(n)); });
on('PUT', '/configs/{id}', (r, b, p) => { const i = configs.findIndex((c) => c.id === p.id); if (i < 0) return err(404, 'Topology not found'); delete b.git_has_token; if (!b.git_access_token && configs[i].git_access_token) b.git_access_token = configs[i].git_access_token; configs[i] = { ...b, id: p.id }; return json(200, safe(configs[i])); });
on('DELETE', '/configs/{id}', (r, b, p) => { if (!rec(p.id)) return err(404, 'Topology not found'); configs = configs.filter((c) => c.id !== p.id); return json(200, { message: 'Topology deleted successfully' }); });
for (const [key, field] of [['services', 'service'], ['services_always_on', 'service'], ['exclusive_mode_services', 'service'], ['services_refresh_schedule', 'service'], ['environments', 'environment'], ['path_to_ini', 'path']]) {
  on('POST', `/configs/{id}/${key}`, (r, b, p) => { const c = rec(p.id); const v = b[field]; if (!v) return err(400, `${field} is required`); c[key] = c[key] ?? []; if (c[key].includes(v)) return err(400, `${v} already exists`); c[key].push(v); return json(200, { message: 'added successfully' }); });
  on('DELETE', `/configs/{id}/${key}/{name}`, (r, b, p) => { const c = rec(p.id); const l = c[key] ?? []; const i = key === 'path_to_ini' ? Number(p.name) : l.indexOf(decodeURIComponent(p.name)); if (i < 0 || i >= l.length) return err(404, `${p.name} not found`); l.splice(i, 1); return json(200, { message: 'removed successfully' }); });
}
for (const key of ['path_to_files', 'shared_folders']) {
  on('POST', `/configs/{id}/${key}`, (r, b, p) => { const c = rec(p.id); (c[key] = c[key] ?? []).push(b); return json(200, { message: 'Entry added successfully' }); });
  on('PUT', `/configs/{id}/${key}/{e}`, (r, b, p) => { const c = rec(p.id); const i = c[key].findIndex((x) => x.id === p.e); c[key][i] = { ...b, id: p.e }; return json(200, { message: 'Entry updated successfully' }); });
  on('DELETE', `/configs/{id}/${key}/{e}`, (r, b, p) => { const c = rec(p.id); c[key] = c[key].filter((x) => x.id !== p.e); return json(200, { message: 'Entry removed successfully' }); });
}
on('PUT', '/configs/{id}/compiler_settings', (r, b, p) => { Object.assign(rec(p.id), b); return json(200, b); });
on('PUT', '/configs/{id}/ad_settings', (r, b, p) => { Object.assign(rec(p.id), b); return json(200, b); });
on('PUT', '/configs/{id}/git_token', (r, b, p) => { const c = rec(p.id); if (b.token) c.git_access_token = b.token; else delete c.git_access_token; return json(200, { git_has_token: !!b.token }); });
on('POST', '/reorder-topology', (r, b) => { configs = b.topology_ids.map(rec); return json(200, { message: 'Topologies reordered successfully', order: b.topology_ids }); });
on('POST', '/validate-path', (r, b) => json(200, { exists: files.has(b.path) }));
on('POST', '/discover-ini-files', () => json(200, { files: [...files.keys()] }));
on('POST', '/discover-ini-environments', () => json(200, { environments: ['FISCAL', 'PRODUCAO', 'TESTE'] }));
on('POST', '/discover-services', (r, b) => json(200, ['totvs_new', 'sshd', 'cron'].map((n) => ({ Name: n, DisplayName: n, Status: 'Running' }))));
on('GET', '/get-tenants', () => json(200, { tenants: configs.map((c) => ({ id: c.id, name: c.name, topology_type: c.topology_type ?? null })) }));
on('GET', '/get-services/{id}', (r, b, p) => (rec(p.id) ? json(200, rec(p.id).services.map(svc)) : err(404, `No environment found for id ${p.id}`)));
on('GET', '/exclusive-mode/{id}', (r, b, p) => json(200, { exclusive_mode: !!exclusive.get(p.id) }));
for (const a of ['start', 'stop', 'restart']) {
  on('POST', `/${a}-service`, (r, b) => {
    const n = b.serviceName;
    status.set(n, a === 'stop' ? 'Stopped' : 'Running');
    alert(a === 'stop' ? `Serviço Parado ${n}` : `Serviço Iniciado ${n}`);
    log(r, { tenant: 'All', service: n, action: `${a[0].toUpperCase()}${a.slice(1)} Service` });
    setTimeout(monitor, 800);
    return json(200, { message: `Service '${n}' ${a === 'stop' ? 'stopped' : a === 'start' ? 'started' : 'restarted'} successfully.` });
  });
  on('POST', `/${a}-all/{id}`, async (r, b, p) => { const c = rec(p.id); alert(`${a === 'stop' ? 'Parando' : a === 'start' ? 'Iniciando' : 'Reiniciando'} serviços. Topologia ${p.id}`); if (a === 'restart') { await new Promise((ok) => setTimeout(ok, 1500)); alert(`Aguardando 5 segundos antes de iniciar os serviços. Topologia ${p.id}`); await new Promise((ok) => setTimeout(ok, 1500)); alert(`Serviços reiniciados. Topologia ${p.id}`); } for (const s of c.services) status.set(s, a === 'stop' ? 'Stopped' : 'Running'); setTimeout(monitor, 1500); return json(200, c.services.map((s) => (a === 'restart' ? { service: s, stop_message: 'ok', start_message: 'ok', success: true } : { service: s, message: a === 'stop' ? 'Stop command sent' : 'Start command sent', success: true }))); });
}
on('POST', '/exclusive-mode-on/{id}', (r, b, p) => { exclusive.set(p.id, true); return json(200, { stopped_services: rec(p.id).services.map((s) => ({ service: s, success: true, message: 'stopped' })), started_services: [], message: `Exclusive mode activated for tenant ID ${p.id}.` }); });
on('POST', '/exclusive-mode-off/{id}', (r, b, p) => { exclusive.set(p.id, false); return json(200, { stopped_services: [], started_services: [], message: `Exclusive mode deactivated for tenant ID ${p.id}.` }); });
on('GET', '/users', () => json(200, users.map(({ password, theme, ...u }) => u)));
on('GET', '/users/{u}', (r, b, p) => { const u = users.find((x) => x.username === p.u); if (!u) return err(404, 'User not found'); const { password, ...rest } = u; return json(200, rest); });
on('POST', '/users', (r, b) => { if (!isAdmin(r)) return err(403, 'Access denied. Admin privileges required.'); if (users.some((u) => u.username === b.username)) return err(409, 'UNIQUE constraint failed: users.username'); users.push({ ...b }); return json(201, { message: `User '${b.username}' created successfully.` }); });
on('PUT', '/users/{u}', (r, b, p) => { const u = users.find((x) => x.username === p.u); Object.assign(u, b); return json(200, { message: `User '${p.u}' updated successfully.` }); });
on('DELETE', '/users/{u}', (r, b, p) => { const i = users.findIndex((x) => x.username === p.u); if (i < 0) return err(404, 'User not found'); users.splice(i, 1); return json(200, { message: `User '${p.u}' deleted successfully.` }); });
on('GET', '/groups', () => json(200, groups));
on('POST', '/groups', (r, b) => { groups.push(b); return json(201, { message: `Group '${b.group_id}' created successfully.` }); });
on('PUT', '/groups/{g}', (r, b, p) => { Object.assign(groups.find((g) => g.group_id === p.g), b); return json(200, { message: `group '${p.g}' updated successfully.` }); });
on('DELETE', '/groups/{g}', (r, b, p) => { const i = groups.findIndex((g) => g.group_id === p.g); if (i < 0) return err(404, 'Group not found'); groups.splice(i, 1); return json(200, { message: `Group '${p.g}' deleted successfully.` }); });
const same = (a, b) => String(a).toUpperCase() === String(b).toUpperCase();
on('GET', '/topology_access/{t}/{g}', (r, b, p) => json(200, access.topology.filter((x) => String(x.topology_id) === p.t && same(x.group_id, p.g))));
on('GET', '/environment_access/{t}/{g}', (r, b, p) => json(200, access.environment.filter((x) => String(x.topology_id) === p.t && same(x.group_id, p.g))));
on('GET', '/service_access', () => json(200, access.service));
for (const [kind, path, extra] of [['topology', '/topology_access', []], ['environment', '/environment_access', ['environment']], ['service', '/service_access', ['service']]]) {
  on('POST', path, (r, b) => {
    const row = { topology_id: Number.parseInt(b.topology_id, 10) || 0, group_id: b.group_id, ...Object.fromEntries(extra.map((k) => [k, b[k]])), allow01: b.allow01, allow02: b.allow02, allow03: b.allow03, allow04: b.allow04, allow05: b.allow05 };
    const i = access[kind].findIndex((x) => x.topology_id === row.topology_id && same(x.group_id, row.group_id) && extra.every((k) => same(x[k], row[k])));
    if (i >= 0) access[kind][i] = row; else access[kind].push(row);
    return json(200, { message: `${kind} access ${i >= 0 ? 'updated' : 'added'} successfully` });
  });
}
on('GET', '/logs', (r) => {
  const q = new URL(r.url, 'http://x').searchParams;
  const page = Math.max(1, Number(q.get('page')) || 1), per = Math.max(1, Number(q.get('per_page')) || 18);
  let rows = logs.slice().reverse();
  for (const k of ['result', 'date', 'user', 'tenant', 'service', 'action', 'origin', 'destination']) if (q.get(k)) rows = rows.filter((x) => String(x[k] ?? '').toLowerCase().includes(q.get(k).toLowerCase()));
  return json(200, { page, perPage: per, totalPages: Math.ceil(rows.length / per), logs: rows.slice((page - 1) * per, page * per) });
});
on('GET', '/executive-stats', (r) => {
  const days = Math.min(365, Math.max(1, Number(new URL(r.url, 'http://x').searchParams.get('days')) || 30));
  const daily = Array.from({ length: days }, (_, i) => { const d = new Date(Date.now() - (days - 1 - i) * 86400000); return { date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`, total: (i * 7) % 5 }; });
  return json(200, { days, since: daily[0].date, tenant: '', actions: [['Promote', 'Promoções', 12, 10, 2], ['Apply', 'Patches aplicados', 30, 29, 1], ['UPDDISTR', 'Atualizações de dicionário', 3, 3, 0], ['Compile', 'Compilações', 18, 15, 3], ['Rollback', 'Rollbacks', 1, 1, 0], ['Generate', 'Compilers gerados', 2, 2, 0]].map(([action, label, total, success, failed]) => ({ action, label, total, success, failed })), top_users: [{ user: 'admin', total: 40 }, { user: 'maria', total: 22 }], daily, total_ops: 66, success_rate: 60 / 66 });
});
on('DELETE', '/environment_access/{t}/{g}/{e}', (r, b, p) => { access.environment = access.environment.filter((x) => !(String(x.topology_id) === p.t && same(x.group_id, p.g) && same(x.environment, p.e))); return json(200, { message: 'Environment access deleted successfully' }); });
on('GET', '/get-forum', () => json(200, forum.slice(-50).map((m) => ({ data: m }))));
on('GET', '/get-ini/{s}', (r, b, p) => { const path = serviceIni(p.s); return { status: 200, text: files.get(path), headers: { 'X-Ini-Path': path } }; });
on('PUT', '/put-ini/{s}', (r, b, p, raw) => { if (!raw.trim()) return err(400, 'empty INI content provided'); const path = serviceIni(p.s); const l = backups.get(path) ?? []; l.unshift({ file: `appserver.ini_${now().date.replaceAll('-', '')}_${now().time.replaceAll(':', '')}`, date_time: `${now().date} ${now().time}`, size: files.get(path).length, text: files.get(path) }); backups.set(path, l); files.set(path, raw.replace(/\r\n?/g, '\n')); log(r, { tenant: 'Produção', service: 'INI Edit', action: 'Edit INI', origin: path, log_result: `INI 'appserver.ini' editado (serviço '${p.s}').` }); return json(200, { message: `INI file for service '${p.s}' updated successfully.`, path }); });
on('POST', '/get-ini-file', (r, b) => (files.has(b.ini_file_path) ? { status: 200, text: files.get(b.ini_file_path) } : err(404, `INI file not found: ${b.ini_file_path}`)));
on('PUT', '/put-ini-file', (r, b) => { files.set(b.ini_file_path, b.content); log(r, { tenant: 'Produção', service: 'INI Edit', action: 'Edit INI', origin: b.ini_file_path, log_result: `INI 'appserver.ini' editado.\n--- DEPOIS ---\n${b.content.trim().split('\n').slice(-3).join('\n')}` }); return json(200, { message: `INI file 'appserver.ini' updated successfully.`, path: b.ini_file_path }); });
on('GET', '/list-ini-backups/{s}', (r, b, p) => json(200, (backups.get(serviceIni(p.s)) ?? []).map(({ text, ...x }) => x)));
on('GET', '/get-ini-backup/{s}', (r, b, p) => { const f = new URL(r.url, 'http://x').searchParams.get('file'); const x = (backups.get(serviceIni(p.s)) ?? []).find((y) => y.file === f); return x ? { status: 200, text: x.text } : err(404, `backup file not found: ${f}`); });
on('GET', '/get-ini-path/{t}', (r, b, p) => { const c = rec(p.t); return json(200, { success: true, tenant_id: p.t, tenant_name: c.name, total_ini_files: c.path_to_ini.length, ini_files: c.path_to_ini, file_status: c.path_to_ini.map((f) => ({ path: f, exists: files.has(f), readable: true, writable: !f.includes('slave') })) }); });
on('POST', '/compare-section/{t}', (r, b, p) => {
  const list = b.ini_files?.length ? b.ini_files : rec(p.t).path_to_ini;
  const per = list.map((f) => { const m = new Map(); let inSec = false; for (const line of (files.get(f) ?? '').split('\n')) { const h = line.match(/^\[(.+)\]/); if (h) { inSec = h[1].toLowerCase() === b.section.toLowerCase(); continue; } const kv = line.match(/^([^=;]+)=(.*)$/); if (inSec && kv) m.set(kv[1].trim(), kv[2]); } return m; });
  const keys = new Map(); per.forEach((m) => m.forEach((v, k) => !keys.has(k.toLowerCase()) && keys.set(k.toLowerCase(), k)));
  const detailed = {}; const summ = { keys_in_all_files: { count: 0, keys: [] }, keys_in_some_files: { count: 0, keys: [] }, keys_in_no_files: { count: 0, keys: [] } };
  for (const [lk, dk] of [...keys.entries()].sort()) { const pres = list.filter((f, i) => [...per[i].keys()].some((k) => k.toLowerCase() === lk)); const st = pres.length === list.length ? 'present_in_all' : pres.length ? 'present_in_some' : 'missing_in_all'; detailed[dk] = { status: st, present_in: pres, missing_in: list.filter((f) => !pres.includes(f)), values: Object.fromEntries(pres.map((f) => { const m = per[list.indexOf(f)]; const k = [...m.keys()].find((x) => x.toLowerCase() === lk); return [f, m.get(k)]; })), actual_key_names: {}, files_count: { with_key: pres.length, without_key: list.length - pres.length, total: list.length } }; const s = st === 'present_in_all' ? summ.keys_in_all_files : summ.keys_in_some_files; s.count++; s.keys.push(dk); }
  return json(200, { success: true, tenant_id: p.t, comparison: { section_name: b.section, total_files_analyzed: list.length, files_with_section: per.filter((m) => m.size).length, files_without_section: per.filter((m) => !m.size).length, total_unique_keys: keys.size, summary: summ, detailed_analysis: detailed, files_analyzed: list } });
});
on('POST', '/update-section/{t}', (r, b, p) => json(200, { success: true, tenant_id: p.t, section: b.section, total_files: 2, files_updated: 1, files_updated_list: [rec(p.t).path_to_ini[0]], skipped_files: [rec(p.t).path_to_ini[1] + ' (sem permissão de escrita)'], warning: '1 arquivo(s) INI ignorado(s) por inacessibilidade' }));
on('GET', '/search-ini/{t}', (r, b, p) => ({ sse: true, tenant: p.t, q: new URL(r.url, 'http://x').searchParams.get('q').toLowerCase() }));
on('POST', '/validate-ini', (r, b) => json(files.has(b.ini_file_path) ? 200 : 422, { valid: files.has(b.ini_file_path), errors: files.has(b.ini_file_path) ? [] : [`Arquivo não existe: ${b.ini_file_path}`], warnings: ['Seções encontradas: General, PRODUCAO, TCP'], file_path: b.ini_file_path }));
on('POST', '/file-to-utf8', (r, b) => json(200, { message: `Arquivo já está em codificação UTF-8 sem BOM: ${b.file_path}`, success: true, original_encoding: 'utf-8', converted: false }));
on('POST', '/remove-duplicate', (r, b) => json(200, { message: `Duplicatas removidas com sucesso do arquivo: ${b.file_path}`, success: true, duplicates_removed: { sections: [], keys: [{ section: 'PRODUCAO', key: 'sourcepath', line: 12 }] }, backup_path: '/totvs/prod/master/backup_ini/appserver.ini_20240101_101010', changes_made: true, total_duplicates_removed: 1 }));
on('GET', '/get-environment-types/{t}', () => json(200, { found: true, principal: ['PRODUCAO'], standalone: [], extra: ['FISCAL'] }));
on('GET', '/get-environment-status/{t}/{e}', (r, b, p) => json(200, { status: p.e === 'FISCAL' ? '2' : '0', topology: p.t, environment: p.e, details: p.e === 'FISCAL' ? 'Fechamento fiscal' : '' }));
on('POST', '/set-environment-status/{t}/{e}/{s}', (r, b, p) => json(200, { message: `Environment status updated to '${p.s}' successfully` }));
on('GET', '/get-ini-keys/{t}/{e}', () => json(200, { ixblog: '', theme: 'ocean', topmemomega: '2', maxstringsize: '500', sourcepath: '/totvs/apo/producao/3', rootpath: '/totvs/protheus_data' }));
on('GET', '/get-key-defaults', () => json(200, { theme: ['ocean', 'sunset', 'dark'], ixblog: ['logrun', 'norun', ''] }));
on('GET', '/get-sourcepath/{t}/{e}', () => json(200, { sourcepath: '/totvs/apo/producao/3' }));
on('POST', '/update-ini-keys/{t}/{e}', () => json(200, { message: 'Properties updated successfully' }));
on('GET', '/server-info', () => json(200, { memory: { total: 16e9, available: 9e9, used: 7e9, free: 5e9, percent: 40 + Math.random() * 10 }, cpu: { percent: 10 + Math.random() * 30 }, disk: { total: 500e9, used: 320e9, free: 180e9, percent: 64 }, network: { bytes_sent: Date.now() / 10, bytes_recv: Date.now() / 5, packets_sent: 1, packets_recv: 1 } }));
on('GET', '/cpu-cores', () => json(200, { logical_cores: 8, physical_cores: 4, hyperthreading_enabled: true, server: 'local' }));
on('GET', '/user-windows-services', () => json(200, { server: 'local', total_services: 2, services: [{ pid: 100, name: 'appsrvlinux', display_name: 'totvs_prod_master', username: 'totvs', memory_mb: 812.5, cpu_percent: 3.2, status: 'running', type: 'process', create_time: Date.now() / 1000 - 3600, executable_path: '/totvs/prod/master/appsrvlinux' }, { pid: null, name: 'cron', display_name: 'Regular background program processing daemon', username: '', memory_mb: 0, cpu_percent: 0, status: 'running', type: 'service', create_time: 0, executable_path: '' }] }));

const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json', '.ico': 'image/x-icon' };
const server = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  const chunks = [];
  for await (const c of req) chunks.push(c);
  const raw = Buffer.concat(chunks).toString();
  let body;
  try { body = raw ? JSON.parse(raw) : undefined; } catch { body = undefined; }
  for (const r of routes) {
    const m = r.method === req.method && url.pathname.match(r.re);
    if (!m) continue;
    const pub = ['/oauth', '/refresh-token'].includes(url.pathname);
    if (!pub && !userOf(req.headers.authorization ?? '')) { res.writeHead(401, { 'Content-Type': 'application/json' }); return res.end('{"message":"Token is missing!"}\n'); }
    let out;
    try {
      out = await r.fn(req, body ?? {}, Object.fromEntries(Object.entries(m.groups ?? {}).map(([k, v]) => [k, decodeURIComponent(v)])), raw);
    } catch (e) {
      out = err(500, String(e));
    }
    if (out.sse) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      const c = rec(out.tenant);
      for (const f of c.path_to_ini) {
        await new Promise((ok) => setTimeout(ok, 400));
        if (!files.has(f)) { res.write(`data: ${JSON.stringify({ type: 'skipped', service: f, reason: 'não existe' })}\n\n`); continue; }
        const lines = files.get(f).split('\n');
        lines.forEach((l, i) => { if (l.toLowerCase().includes(out.q)) { const s = Math.max(0, i - 3); res.write(`data: ${JSON.stringify({ type: 'match', service: f, file: f, line: i + 1, contextStart: s + 1, snippet: lines.slice(s, i + 1).join('\n') })}\n\n`); } });
      }
      res.write('data: {"type":"done"}\n\n');
      return res.end();
    }
    if (out.text !== undefined) { res.writeHead(out.status, { 'Content-Type': 'text/plain; charset=utf-8', ...(out.headers ?? {}) }); return res.end(out.text); }
    res.writeHead(out.status, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify(out.body) + '\n');
  }
  let path = join(DIST, url.pathname === '/' ? 'index.html' : url.pathname);
  if (existsSync(path) && statSync(path).isFile()) { res.writeHead(200, { 'Content-Type': MIME[extname(path)] ?? 'application/octet-stream' }); return res.end(readFileSync(path)); }
  res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end('404 page not found\n');
});
io = new Server(server, { path: '/socket.io/' });
io.on('connection', (s) => s.on('new_message', (m) => { if (m?.channel === 'forum') forum.push({ id: forum.length + 1, uid: Date.now().toString(16), ...m, destination: 'forum' }); io.emit(m?.channel || 'message', { data: { ...m, user_id: m?.user_id ?? 'system' } }); }));
setInterval(monitor, 5000);
server.listen(PORT, '127.0.0.1', () => console.log(`mock Brimvale on http://127.0.0.1:${PORT} (admin / admin)`));
