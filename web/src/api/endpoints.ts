import { api } from './index';
import type { Topology, VersionInfo } from './types';
import type { AccessKind, AccessRow } from '../lib/permissions';
import { ACCESS_PATH } from '../lib/permissions';
import { ApiError } from './errors';
import type { ServiceStatus } from '../lib/monitor';
import { toStatusList } from '../lib/monitor';
import { readJsonEvents } from '../lib/sse';
import { filenameFromDisposition } from '../lib/download';

const enc = encodeURIComponent;
type Msg = { message: string };

// ---- Server and sign-in page ------------------------------------------------

export const tenantLogoUrl = () => api.url('/tenant-logo');

export const getVersion = (signal?: AbortSignal) => api.get<VersionInfo>('/version', { signal });

export async function getTopologies(signal?: AbortSignal): Promise<Topology[]> {
  const data = await api.get<unknown>('/configs', { signal });
  return Array.isArray(data) ? (data as Topology[]) : [];
}

// ---- Topologies and services -------------------------------------------------

export interface TenantSummary {
  id: string;
  name: string | null;
  topology_type: string | null;
}

export async function getTenants(signal?: AbortSignal): Promise<TenantSummary[]> {
  const r = await api.get<{ tenants: TenantSummary[] | null }>('/get-tenants', { signal });
  return r?.tenants ?? [];
}

export async function getServices(id: string, signal?: AbortSignal): Promise<ServiceStatus[]> {
  return toStatusList(await api.get<unknown>(`/get-services/${enc(id)}`, { signal }));
}

export interface ServiceEnvInfo {
  principal: string;
  extra: string[];
}
export const getServiceEnvironments = (id: string, signal?: AbortSignal) =>
  api.get<Record<string, ServiceEnvInfo>>(`/get-service-environments/${enc(id)}`, { signal });

export type ServiceAction = 'start' | 'stop' | 'restart';
export const serviceAction = (action: ServiceAction, serviceName: string) =>
  api.post<Msg>(`/${action}-service`, { serviceName });

export interface AllResult {
  service: string;
  success: boolean;
  message?: string;
  stop_message?: string;
  start_message?: string;
}
export const allAction = (action: ServiceAction, id: string) => api.post<AllResult[]>(`/${action}-all/${enc(id)}`);

export const getExclusiveMode = (id: string, signal?: AbortSignal) =>
  api.get<{ exclusive_mode: boolean }>(`/exclusive-mode/${enc(id)}`, { signal });

export interface ExclusiveAnswer {
  stopped_services: AllResult[] | null;
  started_services: AllResult[] | null;
  message: string;
}
export const setExclusiveMode = (id: string, on: boolean) =>
  api.post<ExclusiveAnswer>(`/exclusive-mode-${on ? 'on' : 'off'}/${enc(id)}`);

export const getEnvironments = (id: string, signal?: AbortSignal) =>
  api.get<{ environments: string[] | null }>(`/get-environments/${enc(id)}`, { signal });

export const discoverServices = (server: string) => api.post<ServiceStatus[]>('/discover-services', { server });

// ---- Configuration API ------------------------------------------------------

export interface FileEntry {
  id: string;
  name: string;
  path: string;
  [k: string]: unknown;
}

export const getConfig = (id: string, signal?: AbortSignal) => api.get<Topology>(`/configs/${enc(id)}`, { signal });
export const createConfig = (body: Record<string, unknown>) => api.post<Topology>('/configs', body);
export const replaceConfig = (id: string, body: Record<string, unknown>) => api.put<Topology>(`/configs/${enc(id)}`, body);
export const deleteConfig = (id: string) => api.del<Msg>(`/configs/${enc(id)}`);

export type StringListKey =
  | 'services'
  | 'services_always_on'
  | 'services_refresh_schedule'
  | 'exclusive_mode_services'
  | 'environments'
  | 'path_to_ini';

export const LIST_FIELD: Record<StringListKey, string> = {
  services: 'service',
  services_always_on: 'service',
  services_refresh_schedule: 'service',
  exclusive_mode_services: 'service',
  environments: 'environment',
  path_to_ini: 'path',
};

export const addToList = (id: string, key: StringListKey, value: string) =>
  api.post<Msg>(`/configs/${enc(id)}/${key}`, { [LIST_FIELD[key]]: value });
export const removeFromList = (id: string, key: StringListKey, nameOrIndex: string | number) =>
  api.del<Msg>(`/configs/${enc(id)}/${key}/${enc(String(nameOrIndex))}`);

export type ObjectListKey = 'path_to_files' | 'shared_folders';
export const addEntry = (id: string, key: ObjectListKey, entry: FileEntry) => api.post<Msg>(`/configs/${enc(id)}/${key}`, entry);
export const updateEntry = (id: string, key: ObjectListKey, entry: FileEntry) =>
  api.put<Msg>(`/configs/${enc(id)}/${key}/${enc(entry.id)}`, entry);
export const removeEntry = (id: string, key: ObjectListKey, entryId: string) =>
  api.del<Msg>(`/configs/${enc(id)}/${key}/${enc(entryId)}`);

export interface CompilerSettings {
  path_to_compiler: string;
  compiler_environment: string;
  path_to_compiler_location: string;
  server_compiler: string;
}
export const putCompilerSettings = (id: string, s: CompilerSettings) =>
  api.put<CompilerSettings>(`/configs/${enc(id)}/compiler_settings`, s);
export const putGitToken = (id: string, token: string) =>
  api.put<{ git_has_token: boolean }>(`/configs/${enc(id)}/git_token`, { token });
export interface AdSettings {
  ad_enabled: boolean;
  ad_server: string;
  ad_domain: string;
}
export const putAdSettings = (id: string, s: AdSettings) => api.put<AdSettings>(`/configs/${enc(id)}/ad_settings`, s);

export const reorderTopologies = (ids: string[]) => api.post<Msg>('/reorder-topology', { topology_ids: ids });
export const validatePath = (path: string, type: 'dir' | 'file') => api.post<{ exists: boolean }>('/validate-path', { path, type });
export const discoverIniFiles = (base_path: string) => api.post<{ files: string[] | null }>('/discover-ini-files', { base_path });
export const discoverIniEnvironments = (ini_paths: string[]) =>
  api.post<{ environments: string[] | null }>('/discover-ini-environments', { ini_paths });

// ---- Users, groups, permissions --------------------------------------------

export interface User {
  username: string;
  name: string | null;
  role: string | null;
  email: string | null;
  company: string | null;
  cellphone: string | null;
  theme?: string | null;
}
export interface Group {
  group_id: string;
  name: string;
  active: unknown;
}

/** Checks a user's password by signing in aside; the page's own session is not touched. */
export const verifyPassword = (username: string, password: string) =>
  api.request<unknown>('POST', '/oauth', { body: { username, password }, auth: false });

export const getUsers = (signal?: AbortSignal) => api.get<User[] | null>('/users', { signal });
export const getUser = (username: string, signal?: AbortSignal) => api.get<User>(`/users/${enc(username)}`, { signal });
export const createUser = (u: Partial<User> & { password: string }) => api.post<Msg>('/users', u);
export const updateUser = (username: string, u: Record<string, unknown>) => api.put<Msg>(`/users/${enc(username)}`, u);
export const deleteUser = (username: string) => api.del<Msg>(`/users/${enc(username)}`);

export const getGroups = (signal?: AbortSignal) => api.get<Group[] | null>('/groups', { signal });
export const createGroup = (g: { group_id: string; name: string; active: number }) => api.post<Msg>('/groups', g);
export const updateGroup = (id: string, g: { name?: string; active?: number }) => api.put<Msg>(`/groups/${enc(id)}`, g);
export const deleteGroup = (id: string) => api.del<Msg>(`/groups/${enc(id)}`);

export type TopologyRight = { topology_id: unknown; allow01: unknown };
/** Topology rights of the signed-in user's group. */
export const getOwnTopologyAccess = (role: string, signal?: AbortSignal) =>
  api.get<TopologyRight[] | null>(`/topology_access/${enc(role)}`, { signal });
export const getTopologyAccess = (topology: string, group: string, signal?: AbortSignal) =>
  api.get<AccessRow[] | null>(`/topology_access/${enc(topology)}/${enc(group)}`, { signal });
export const getEnvironmentAccess = (topology: string, group: string, signal?: AbortSignal) =>
  api.get<AccessRow[] | null>(`/environment_access/${enc(topology)}/${enc(group)}`, { signal });
export const getServiceAccess = (signal?: AbortSignal) => api.get<AccessRow[] | null>('/service_access', { signal });
export const saveAccess = (kind: AccessKind, body: unknown) => api.post<Msg>(ACCESS_PATH[kind], body);
/** Removes a deleted topology's permission rows. */
export const deleteTopologyAccess = (id: string) => api.del<Msg>(`/delete-topology/${enc(id)}`);

// ---- Action log -------------------------------------------------------------

export interface LogRow {
  id: number;
  date: string;
  time: string;
  finish_date: string | null;
  finish_time: string | null;
  user: string;
  tenant: string;
  origin_tenant: string | null;
  destination_tenant: string | null;
  service: string | null;
  action: string | null;
  origin: string | null;
  destination: string | null;
  result: string | null;
  log_result: string | null;
}
export interface LogPage {
  page: number;
  perPage: number;
  totalPages: number;
  logs: LogRow[] | null;
}
export const LOG_FILTERS = ['result', 'date', 'user', 'tenant', 'service', 'action', 'origin', 'destination'] as const;
export type LogFilters = Partial<Record<(typeof LOG_FILTERS)[number], string>>;

/** A column the server may order the log by; without one the newest row comes first. */
export interface LogOrder {
  sort?: 'id' | 'date' | 'user' | 'tenant' | 'service' | 'action' | 'result';
  order?: 'asc' | 'desc';
}
export function getLogs(page: number, perPage: number, filters: LogFilters, order: LogOrder = {}, signal?: AbortSignal) {
  const q = new URLSearchParams({ page: String(page), per_page: String(perPage) });
  for (const [k, v] of Object.entries(filters)) if (v?.trim()) q.set(k, v.trim());
  if (order.sort) q.set('sort', order.sort);
  if (order.order) q.set('order', order.order);
  return api.get<LogPage>(`/logs?${q}`, { signal });
}
export const deleteLog = (id: number) => api.del<Msg>(`/logs/${id}`);

export interface ExecStats {
  days: number;
  since: string;
  tenant: string;
  actions: { action: string; label: string; total: number; success: number; failed: number }[];
  top_users: { user: string; total: number }[];
  daily: { date: string; total: number }[];
  total_ops: number;
  success_rate: number;
}
export function getExecutiveStats(days: number, tenant: string, signal?: AbortSignal) {
  const q = new URLSearchParams({ days: String(days) });
  if (tenant) q.set('tenant', tenant);
  return api.get<ExecStats>(`/executive-stats?${q}`, { signal });
}

// ---- INI --------------------------------------------------------------------

export interface IniText {
  text: string;
  path: string;
}

export async function getServiceIni(service: string, tenant?: string, signal?: AbortSignal): Promise<IniText> {
  const q = tenant ? `?tenant=${enc(tenant)}` : '';
  const res = await api.raw('GET', `/get-ini/${enc(service)}${q}`, { signal, headers: { Accept: 'text/plain' } });
  return { text: await res.text(), path: res.headers.get('X-Ini-Path') ?? '' };
}
export const putServiceIni = (service: string, text: string, tenant?: string) =>
  api.put<Msg & { path?: string }>(
    `/put-ini/${enc(service)}${tenant ? `?tenant=${enc(tenant)}` : ''}`,
    new Blob([text], { type: 'text/plain; charset=utf-8' }),
  );
export async function getIniFile(path: string, server = '', signal?: AbortSignal): Promise<string> {
  const res = await api.raw('POST', '/get-ini-file', { body: { ini_file_path: path, server }, signal });
  return res.text();
}
export const putIniFile = (path: string, content: string) =>
  api.put<Msg & { path?: string }>('/put-ini-file', { ini_file_path: path, content });

export interface IniBackup {
  file: string;
  date_time: string;
  size: number;
}
/** Every copy kept of the service's INI, newest first: backup_ini ones and the ".bkp" beside the file. */
export const listIniBackups = (service: string, signal?: AbortSignal) =>
  api.get<IniBackup[] | null>(`/list-ini-backups/${enc(service)}?all=1`, { signal });
export async function getIniBackup(service: string, file: string, signal?: AbortSignal): Promise<string> {
  const res = await api.raw('GET', `/get-ini-backup/${enc(service)}?file=${enc(file)}`, { signal });
  return res.text();
}

export interface KeyEntry {
  status: 'present_in_all' | 'present_in_some' | 'missing_in_all';
  present_in: string[] | null;
  missing_in: string[] | null;
  values: Record<string, string>;
  actual_key_names: Record<string, string>;
  files_count: { with_key: number; without_key: number; total: number };
}
export interface SectionComparison {
  section_name: string;
  total_files_analyzed: number;
  files_with_section: number;
  files_without_section: number;
  total_unique_keys: number;
  summary: Record<'keys_in_all_files' | 'keys_in_some_files' | 'keys_in_no_files', { count: number; keys: string[] }>;
  detailed_analysis: Record<string, KeyEntry>;
  files_analyzed: string[];
}
export const compareSection = (tenant: string, section: string, ini_files?: string[]) =>
  api.post<{ success: boolean; comparison: SectionComparison; skipped_files?: string[]; warning?: string }>(
    `/compare-section/${enc(tenant)}`,
    { section, ...(ini_files?.length ? { ini_files } : {}) },
  );

export interface FileStatus {
  path: string;
  exists: boolean;
  readable: boolean;
  writable: boolean;
}
export const getIniPaths = (tenant: string, signal?: AbortSignal) =>
  api.get<{ tenant_name: string; ini_files: string[]; file_status: FileStatus[] }>(`/get-ini-path/${enc(tenant)}`, { signal });

export interface ChangeAnswer {
  success: boolean;
  files_updated: number;
  files_updated_list?: string[] | null;
  sections_not_found?: string[] | null;
  sections_created?: string[] | null;
  skipped_files?: string[] | null;
  warning?: string;
  total_files: number;
}
export const updateSection = (tenant: string, section: string, updates: Record<string, string>, ini_files?: string[], create_section = true) =>
  api.post<ChangeAnswer>(`/update-section/${enc(tenant)}`, { section, updates, create_section, ...(ini_files?.length ? { ini_files } : {}) });
export const removeSection = (tenant: string, section: string, ini_files?: string[]) =>
  api.post<ChangeAnswer>(`/remove-section/${enc(tenant)}`, { section, ...(ini_files?.length ? { ini_files } : {}) });
export const removeKeys = (tenant: string, section: string, keys: string[], ini_files?: string[]) =>
  api.post<ChangeAnswer>(`/remove-key/${enc(tenant)}`, { section, keys, ...(ini_files?.length ? { ini_files } : {}) });

export type SearchEvent =
  | { type: 'match'; service: string; file: string; line: number; contextStart: number; snippet: string }
  | { type: 'skipped'; service: string; reason: string }
  | { type: 'truncated'; service: string; file: string; message: string }
  | { type: 'done' };

/** Streams the search: fetch with the bearer token, since EventSource cannot send it. */
export async function searchIni(tenant: string, q: string, onEvent: (e: SearchEvent) => void, signal?: AbortSignal) {
  const res = await api.raw('GET', `/search-ini/${enc(tenant)}?q=${enc(q)}`, { signal, headers: { Accept: 'text/event-stream' } });
  if (!res.body) return;
  await readJsonEvents<SearchEvent>(res.body, onEvent, signal);
}

export interface ValidationResult {
  valid: boolean;
  errors: string[] | null;
  warnings: string[] | null;
  file_path: string;
  error?: string;
}
/** 422 carries the report too, so it is read rather than thrown. */
export const validateIni = (path: string) =>
  api.request<ValidationResult>('POST', '/validate-ini', { body: { ini_file_path: path }, acceptStatus: [422] });
export const fileToUtf8 = (file_path: string) =>
  api.post<{ message: string; success: boolean; original_encoding: string; converted: boolean; backup_path?: string }>(
    '/file-to-utf8',
    { file_path },
  );
export interface DupAnswer {
  message: string;
  success: boolean;
  changes_made: boolean;
  duplicates_removed: { sections: { section: string; line: number }[]; keys: { section: string; key: string; line: number }[] };
  backup_path?: string;
  total_duplicates_removed?: number;
}
export const removeDuplicates = (file_path: string) => api.post<DupAnswer>('/remove-duplicate', { file_path });

// ---- Environments -----------------------------------------------------------

export const getIniKeys = (tenant: string, env: string, signal?: AbortSignal) =>
  api.get<Record<string, string>>(`/get-ini-keys/${enc(tenant)}/${enc(env)}`, { signal });
export const getKeyDefaults = (signal?: AbortSignal) => api.get<Record<string, string[]>>('/get-key-defaults', { signal });
export const getSourcePath = (tenant: string, env: string, signal?: AbortSignal) =>
  api.get<{ sourcepath: string }>(`/get-sourcepath/${enc(tenant)}/${enc(env)}`, { signal });
export const updateIniKeys = (tenant: string, env: string, keys: Record<string, string>) =>
  api.post<Msg>(`/update-ini-keys/${enc(tenant)}/${enc(env)}`, keys);

export interface EnvStatus {
  status: '0' | '1' | '2' | string;
  topology: string;
  environment: string;
  details: string;
}
export const getEnvStatus = (tenant: string, env: string, signal?: AbortSignal) =>
  api.get<EnvStatus>(`/get-environment-status/${enc(tenant)}/${enc(env)}`, { signal });
export const setEnvStatus = (tenant: string, env: string, status: string) =>
  api.post<Msg>(`/set-environment-status/${enc(tenant)}/${enc(env)}/${enc(status)}`);
export const putEnvComment = (tenant: string, env: string, comment: string) =>
  api.put<Msg>(`/put-environment-comment/${enc(tenant)}/${enc(env)}`, { comment });
export interface EnvTypes {
  found: boolean;
  principal: string[];
  standalone: string[];
  extra: string[];
}
export const getEnvTypes = (tenant: string, signal?: AbortSignal) =>
  api.get<EnvTypes>(`/get-environment-types/${enc(tenant)}`, { signal });
export const setEnvType = (tenant: string, env: string, action: 'principal' | 'enable' | 'disable') =>
  api.post<Msg & { skipped: string[] | null }>(`/set-environment-type/${enc(tenant)}/${enc(env)}`, { action });
export const addEnvironment = (tenantId: string, origin: string, destination: string) =>
  api.post<Msg & { destination_env: string }>('/add-environment', {
    tenantId,
    origin_environment: origin,
    destination_environment: destination,
  });
export const removeEnvironment = (tenantId: string, environment: string) =>
  api.post<Msg>('/remove-environment', { tenantId, environment });

// ---- Server information -----------------------------------------------------

export interface ServerSample {
  memory: { total?: number; available?: number; used?: number; free?: number; percent?: number };
  cpu: { percent?: number };
  disk: { total?: number; used?: number; free?: number; percent?: number };
  network: { bytes_sent?: number; bytes_recv?: number; packets_sent?: number; packets_recv?: number };
}
export const getServerInfo = (signal?: AbortSignal) => api.get<ServerSample>('/server-info', { signal });
/** The samples the server kept over the last minutes, oldest first; times in ms on the server's clock. */
export interface ServerHistory {
  now: number;
  samples: { at: number; sample: ServerSample }[];
}
export const getServerInfoHistory = (signal?: AbortSignal) => api.get<ServerHistory>('/server-info/history', { signal });

export interface ProcessRecord {
  pid: number | null;
  name: string;
  display_name: string;
  username: string;
  memory_mb: number;
  cpu_percent: number;
  status: string;
  type: 'process' | 'service' | string;
  create_time: number;
  executable_path: string;
}
const hostPart = (server: string) => (server && server !== 'local' ? `/${enc(server)}` : '');
export const getHostServices = (server: string, signal?: AbortSignal) =>
  api.get<{ server: string; total_services: number; services: ProcessRecord[] | null }>(`/user-windows-services${hostPart(server)}`, {
    signal,
  });
export const getServiceDetail = (name: string, server: string, signal?: AbortSignal) =>
  api.get<Record<string, unknown>>(`/service-detail/${enc(name)}${hostPart(server)}`, { signal });
export const getCpuCores = (server: string, signal?: AbortSignal) =>
  api.get<{ logical_cores: number; physical_cores: number; hyperthreading_enabled: boolean; server: string }>(
    `/cpu-cores${hostPart(server)}`,
    { signal },
  );
export const getPorts = (service: string, signal?: AbortSignal) =>
  api.get<{ success: boolean; data: Record<string, string> }>(`/get-ports/${enc(service)}`, { signal });
export const getServicesMemory = (tenant: string, signal?: AbortSignal) =>
  api.get<{ services_memory_usage: { service: string; memory_used: number | string }[] }>(`/services-info/${enc(tenant)}`, {
    signal,
  });

// ---- Forum ------------------------------------------------------------------

export interface ForumMessage {
  id?: number;
  uid?: string;
  date: string;
  time: string;
  user_id: string;
  user_name: string;
  content: string;
  channel?: string;
}
export async function getForum(signal?: AbortSignal): Promise<ForumMessage[]> {
  const rows = await api.get<{ data: ForumMessage }[] | null>('/get-forum', { signal });
  return (rows ?? []).map((r) => r.data).filter(Boolean);
}

// ---- Release: promotion, patches, repository history, versioning ----------------

export type PromotionType = 'both' | 'standard' | 'custom';
export interface PromoteRequest {
  origin_tenant: string;
  origin: string;
  destination_tenant: string;
  destination: string;
  promotion_type: PromotionType;
}
export interface PromoteAnswer {
  message: string;
  origin_path: string;
  new_destination: string;
}
export const promote = (body: PromoteRequest) => api.post<PromoteAnswer>('/promote', body);

export interface ApplyPatchAnswer {
  message?: string;
  log: string;
  new_destination?: string;
  error?: string;
}
export interface ApplyPatchForm {
  tenant: string;
  environment: string;
  runDefrag: boolean;
  files: File[];
}
/**
 * Uploads patch files; onProgress gets the sent fraction (0..1). The server
 * answers once the compiler is done, so the promise lasts the whole application.
 * A failed application resolves with its error text and empty log.
 */
export async function applyPatch(form: ApplyPatchForm, onProgress?: (fraction: number) => void): Promise<ApplyPatchAnswer> {
  const token = await api.freshToken();
  const data = new FormData();
  data.append('tenant', form.tenant);
  data.append('environment', form.environment);
  data.append('runDefrag', form.runDefrag ? 'true' : 'false');
  for (const f of form.files) data.append('patchFiles', f, f.name);
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', api.url('/apply-patch'));
    xhr.setRequestHeader('Accept', 'application/json');
    if (token) xhr.setRequestHeader('Authorization', `Bearer ${token}`);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && onProgress) onProgress(e.loaded / e.total);
    };
    xhr.onerror = () => reject(new ApiError(0, 'Falha de rede ao enviar os patches'));
    xhr.onload = () => {
      let body: Record<string, unknown> = {};
      try {
        body = JSON.parse(xhr.responseText) as Record<string, unknown>;
      } catch {
        /* not JSON: reported below */
      }
      const error = typeof body.error === 'string' ? body.error : '';
      if (xhr.status === 200 || (xhr.status === 500 && error)) {
        resolve({
          message: typeof body.message === 'string' ? body.message : undefined,
          log: typeof body.log === 'string' ? body.log : '',
          new_destination: typeof body.new_destination === 'string' ? body.new_destination : undefined,
          error: error || undefined,
        });
        return;
      }
      reject(new ApiError(xhr.status, error || `HTTP ${xhr.status}`));
    };
    xhr.send(data);
  });
}

export interface RepoFolder {
  folder_name: string;
  full_path: string;
  creation_timestamp: number;
  creation_date: string;
  creation_time: string;
  creation_datetime: string;
  is_current: boolean;
}
export interface SourcepathHistory {
  message: string;
  current_sourcepath: string;
  parent_directory: string;
  folder_count: number;
  folders: RepoFolder[] | null;
}
export const getSourcepathHistory = (tenant: string, env: string, signal?: AbortSignal) =>
  api.get<SourcepathHistory>(`/history-sourcepath/${enc(tenant)}/${enc(env)}`, { signal });

export type RollbackType = 'both' | 'sourcepath' | 'rpocustom';
export interface RollbackAnswer {
  message: string;
  selected_folder: string;
  rollback_type: string;
  new_sourcepath?: string;
  new_rpocustom?: string;
  environments_updated?: string[];
  total_environments?: number;
}
export const rollbackSourcepath = (tenant: string, env: string, timestamp: number, type: RollbackType) =>
  api.post<RollbackAnswer>(`/rollback-sourcepath/${enc(tenant)}/${enc(env)}`, {
    selected_timestamp: timestamp,
    rollback_type: type,
  });

export interface EnvVersionStatus {
  env: string;
  sourcepath: string;
  rpocustom: string;
  is_versioned: boolean;
  found_in_file: string;
}
export const checkEnvVersioning = (tenant: string) =>
  api.post<{ environments: EnvVersionStatus[] | null }>('/check-env-versioning', { tenant_id: tenant });

export interface VersionateResult {
  env: string;
  old_path: string;
  new_path: string;
  success: boolean;
  error?: string;
}
export const versionateEnvironments = (tenant: string, environments: string[]) =>
  api.post<{ results: VersionateResult[] | null }>('/versionate-environments', { tenant_id: tenant, environments });

// ---- Scheduled tasks and the server's own update ---------------------------

export interface SchedulableAction {
  action: string;
  label: string;
  requires_service: boolean;
  requires_environment: boolean;
  requires_files: boolean;
  file_extensions?: string[];
  requires_script_path?: boolean;
}
export type ScheduleType = 'once' | 'interval' | 'cron';
export type IntervalUnit = 'seconds' | 'minutes' | 'hours' | 'days';
/** When a task runs; tasks written by hand may hold other values, so every key is loose. */
export interface TaskSchedule {
  type?: string;
  expression?: string;
  value?: unknown;
  unit?: string;
  run_at?: string;
  timezone?: string;
}
export type TaskStatus = 'pending' | 'running' | 'success' | 'error';
export interface ScheduledTask {
  id: string;
  topology: string;
  user: string;
  action: string;
  payload: Record<string, unknown> | null;
  schedule: TaskSchedule | null;
  files: { name: string; path: string }[] | null;
  active: boolean;
  status: TaskStatus | string;
  last_run: string | null;
  last_error: string | null;
  created_at: string;
  updated_at: string;
}
/** What create and change send; a change without files keeps the stored ones. */
export interface TaskSubmission {
  topology: string;
  action: string;
  payload: Record<string, unknown>;
  schedule: TaskSchedule;
  active: boolean;
  files: File[];
}
export interface NextRuns {
  timezone: string;
  /** Local times of the zone with their offset (2024-05-31T14:00:00-03:00). */
  runs: string[];
}

function taskForm(t: TaskSubmission): FormData {
  const data = new FormData();
  data.append('topology', t.topology);
  data.append('action', t.action);
  data.append('payload', JSON.stringify(t.payload));
  data.append('schedule', JSON.stringify(t.schedule));
  data.append('active', t.active ? 'true' : 'false');
  for (const f of t.files) data.append('files', f, f.name);
  return data;
}

export const getSchedulableActions = (signal?: AbortSignal) => api.get<SchedulableAction[]>('/scheduler/actions', { signal });
export const getScheduledTasks = (topology: string, signal?: AbortSignal) =>
  api.get<ScheduledTask[] | null>(`/scheduler/tasks?topology=${enc(topology)}`, { signal });
export const createScheduledTask = (t: TaskSubmission) => api.post<ScheduledTask>('/scheduler/tasks', taskForm(t));
export const changeScheduledTask = (id: string, t: TaskSubmission) => api.put<ScheduledTask>(`/scheduler/tasks/${enc(id)}`, taskForm(t));
export const toggleScheduledTask = (id: string) => api.patch<{ id: string; active: boolean }>(`/scheduler/tasks/${enc(id)}/toggle`);
export const deleteScheduledTask = (id: string) => api.del<Msg>(`/scheduler/tasks/${enc(id)}`);
export const getTaskNextRuns = (id: string, count: number, signal?: AbortSignal) =>
  api.get<NextRuns>(`/scheduler/tasks/${enc(id)}/next-runs?count=${count}`, { signal });
/** The next activations of an expression not saved yet; a bad expression answers 400 with the parser's text. */
export function previewCronRuns(expression: string, timezone: string, count: number, signal?: AbortSignal) {
  const q = new URLSearchParams({ expression, timezone, count: String(count) });
  return api.get<NextRuns>(`/scheduler/next-runs?${q}`, { signal });
}

/** Starts the updater beside the server; it may restart the server a moment later. */
export const updateServer = () => api.post<Msg>('/update');

// ---- Topology audit -----------------------------------------------------------

export type AuditSeverity = 'green' | 'yellow' | 'red';
export interface AuditItem {
  location: string;
  detail: string;
}
export interface AuditCheck {
  id: string;
  label: string;
  severity: AuditSeverity;
  summary: string;
  items: AuditItem[] | null;
}
export interface AuditReport {
  topology: string;
  grade: AuditSeverity;
  generated_at: string;
  checks: AuditCheck[];
}
export interface AuditSnapshot {
  topology_id: string;
  grade?: AuditSeverity;
  report?: AuditReport;
  status?: 'pending' | 'running' | 'completed' | 'failed';
  started_at?: string;
  completed_at?: string;
  duration_ms?: number;
  last_error?: string;
  next_run_at?: string;
  stale: boolean;
}

/** Computed in the request: every INI, binary, host and compiler is read now. */
export const runAudit = (id: string, signal?: AbortSignal) => api.get<AuditReport>(`/audit-topology/${enc(id)}`, { signal });
/** The last stored report; a missing or stale one is queued for the worker. */
export const getAuditSnapshot = (id: string, signal?: AbortSignal) =>
  api.get<AuditSnapshot>(`/audit-snapshot/${enc(id)}`, { signal });
export async function getAuditSnapshots(signal?: AbortSignal): Promise<AuditSnapshot[]> {
  const data = await api.get<unknown>('/audit-snapshots', { signal });
  return Array.isArray(data) ? (data as AuditSnapshot[]) : [];
}
export const refreshAudit = (id: string) => api.post<{ queued: boolean }>(`/audit-refresh/${enc(id)}`);

// ---- Files: service logs, configured files, shared folders ---------------------

/** A file the server sent as an attachment, read whole. */
export interface Download {
  blob: Blob;
  name: string;
}

async function download(method: string, path: string, fallbackName: string, body?: unknown, signal?: AbortSignal): Promise<Download> {
  const res = await api.raw(method, path, { body, signal, headers: { Accept: '*/*' } });
  return { blob: await res.blob(), name: filenameFromDisposition(res.headers.get('Content-Disposition'), fallbackName) };
}

export const downloadServiceLog = (service: string) => download('GET', `/get-log/${enc(service)}`, `${service}.log`);
export const deleteServiceLog = (service: string) => api.del<Msg>(`/delete-log/${enc(service)}`);

/** Streams the hits in the console logs of a topology's services. */
export async function searchLogs(tenant: string, q: string, onEvent: (e: SearchEvent) => void, signal?: AbortSignal) {
  const res = await api.raw('GET', `/search-logs/${enc(tenant)}?q=${enc(q)}`, { signal, headers: { Accept: 'text/event-stream' } });
  if (!res.body) return;
  await readJsonEvents<SearchEvent>(res.body, onEvent, signal);
}

/** A `path_to_files` entry; its id is kept as the configuration stores it. */
export interface ConfiguredFile {
  id: string | number;
  name: string;
}
export const listConfiguredFiles = (id: string, signal?: AbortSignal) => api.get<ConfiguredFile[] | null>(`/list-files/${enc(id)}`, { signal });
export const downloadConfiguredFile = (id: string, fileId: string, fallbackName: string) =>
  download('GET', `/download-file/${enc(id)}/${enc(fileId)}`, fallbackName);

export type CleanupMode = 'all' | 'tsk';
export interface CleanupAnswer {
  deleted: number;
  failed: number;
  rootpath: string;
}
export const cleanupFiles = (id: string, mode: CleanupMode) => api.del<CleanupAnswer>(`/cleanup-files/${enc(id)}?mode=${mode}`);

export const downloadRpo = (id: string, env: string) => download('GET', `/download-rpo/${enc(id)}/${enc(env)}`, `${env}_rpo.zip`);

export interface SharedEntry {
  name: string;
  size: number;
  /** Local time of the server with its offset (RFC 3339). */
  modTime: string;
  isDir: boolean;
}
const sharedPath = (route: string, id: string, folder: string, query?: Record<string, string>) => {
  const q = query ? new URLSearchParams(Object.entries(query).filter(([, v]) => v !== '')).toString() : '';
  return `/${route}/${enc(id)}/${enc(folder)}${q ? `?${q}` : ''}`;
};
export const listSharedFolder = (id: string, folder: string, subpath: string, signal?: AbortSignal) =>
  api.get<SharedEntry[] | null>(sharedPath('shared-folder-files', id, folder, { subpath }), { signal });
export function uploadSharedFile(id: string, folder: string, subpath: string, file: File) {
  const data = new FormData();
  data.append('file', file, file.name);
  return api.post<Msg & { filename: string }>(sharedPath('shared-folder-files', id, folder, { subpath }), data);
}
/** A file or an empty folder; `path` is relative to the shared folder. */
export const deleteSharedEntry = (id: string, folder: string, path: string) =>
  api.del<Msg>(sharedPath('shared-folder-files', id, folder, { file: path }));
export const renameSharedEntry = (id: string, folder: string, path: string, newName: string) =>
  api.patch<Msg & { filename: string }>(sharedPath('shared-folder-files', id, folder), { old_name: path, new_name: newName });
export const makeSharedDir = (id: string, folder: string, path: string) =>
  api.put<Msg & { path: string }>(sharedPath('shared-folder-dir', id, folder), { path });
export const downloadSharedFile = (id: string, folder: string, path: string) =>
  download('GET', sharedPath('shared-folder-download', id, folder, { file: path }), path.split('/').pop() || 'arquivo');
export const downloadSharedZip = (id: string, folder: string, paths: string[]) =>
  download('POST', sharedPath('shared-folder-download-zip', id, folder), 'download.zip', { files: paths });

// ---- Support: the installation itself (administrators) ----------------------

/** Support answers wrap their content: {"success": true, "data": ...}. */
interface Wrapped<T> {
  success: boolean;
  data: T;
}
type Said = { success: boolean; message: string };

export interface TenantInfo {
  customer_id: string;
  customer_name: string;
}
export const getTenantInfo = async (signal?: AbortSignal) => (await api.get<Wrapped<TenantInfo>>('/tenant-info', { signal })).data;
export const putTenantInfo = (info: TenantInfo) => api.put<Said & { data: TenantInfo }>('/tenant-info', info);

export interface LogExcerpt {
  content: string;
  file_path: string;
  file_size: number;
  lines_returned: number;
  lines_requested: string;
}
export interface ServerLogs {
  brimvale_log: LogExcerpt;
  /** The updater's last lines; null when it has written nothing. */
  check_updates_log: LogExcerpt | null;
}
/** The server's log, its last `lines` lines (0: all of it). */
export const getServerLog = async (lines: number, signal?: AbortSignal) =>
  (await api.get<Wrapped<ServerLogs>>(`/brimvale-log${lines > 0 ? `?lines=${lines}` : ''}`, { signal })).data;
export const downloadServerLog = (which: 'brimvale' | 'check_updates') =>
  download('GET', `/brimvale-log?download=true${which === 'check_updates' ? '&file=check_updates' : ''}`, `${which}.log`);

/** Every key of [setup] in brimvale.ini, as written there. */
export const getSetupSettings = async (signal?: AbortSignal) => (await api.get<Wrapped<Record<string, string>>>('/config-ini', { signal })).data;
export const putSetupSettings = (values: Record<string, string>) => api.put<Said & { data: Record<string, string> }>('/config-ini', values);

export function uploadLogo(file: File) {
  const data = new FormData();
  data.append('file', file, file.name);
  return api.post<Said & { tenant_logo: string }>('/upload-logo', data);
}

// ---- Uploads that start background work (administrators) -------------------

/** The update routes answer 202 once the work has started; follow it by log_id and the real-time channel. */
export interface StartedAnswer {
  message: string;
  log_id: number;
  async?: boolean;
}

/** Posts a form with files; onProgress gets the sent fraction (0..1). */
async function postUpload(path: string, data: FormData, onProgress?: (fraction: number) => void): Promise<StartedAnswer> {
  const token = await api.freshToken();
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', api.url(path));
    xhr.setRequestHeader('Accept', 'application/json');
    if (token) xhr.setRequestHeader('Authorization', `Bearer ${token}`);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && onProgress) onProgress(e.loaded / e.total);
    };
    xhr.onerror = () => reject(new ApiError(0, 'Falha de rede ao enviar os arquivos'));
    xhr.onload = () => {
      let body: Record<string, unknown> = {};
      try {
        body = JSON.parse(xhr.responseText) as Record<string, unknown>;
      } catch {
        /* not JSON: reported below */
      }
      if (xhr.status === 202 || xhr.status === 200) {
        resolve({
          message: typeof body.message === 'string' ? body.message : '',
          log_id: typeof body.log_id === 'number' ? body.log_id : 0,
          async: body.async === true,
        });
        return;
      }
      const error = typeof body.error === 'string' ? body.error : typeof body.message === 'string' ? body.message : '';
      reject(new ApiError(xhr.status, error || `HTTP ${xhr.status}`));
    };
    xhr.send(data);
  });
}

// ---- Topology binary updates ------------------------------------------------

export interface UpdateServiceEntry {
  name: string;
  exec_dir: string;
  remote: boolean;
  resolved: boolean;
  dbaccess: boolean;
  tss: boolean;
}
export interface UpdateBackup {
  name: string;
  modified: string;
  size_bytes: number;
}
export type UpdateStarted = StartedAnswer;
export type BinaryUpdateRoute = 'binarios' | 'webapp' | 'printer' | 'dbaccess' | 'tss' | 'rpo';

export const getUpdateServices = (topology: string, signal?: AbortSignal) =>
  api.get<UpdateServiceEntry[]>(`/update/services/${enc(topology)}`, { signal });
export const getUpdateBackups = (topology: string, signal?: AbortSignal) =>
  api.get<UpdateBackup[]>(`/update/backups/${enc(topology)}`, { signal });
/** Without a name every backup of the topology goes. */
export const deleteUpdateBackups = (topology: string, name?: string) =>
  api.del<Msg>(`/update/backups/${enc(topology)}${name ? `?name=${enc(name)}` : ''}`);
export const getLogRow = (id: number, signal?: AbortSignal) => api.get<LogRow>(`/logs/${id}`, { signal });

/** Sends the package and starts the update. A field given as a list is sent once per value. */
export function startBinaryUpdate(
  route: BinaryUpdateRoute,
  fields: Record<string, string | string[]>,
  file: File,
  onProgress?: (fraction: number) => void,
): Promise<UpdateStarted> {
  const data = new FormData();
  for (const [k, v] of Object.entries(fields)) for (const one of Array.isArray(v) ? v : [v]) data.append(k, one);
  data.append('file', file, file.name);
  return postUpload(`/update/${route}`, data, onProgress);
}

// ---- Dictionary (UPDDISTR) and web agent updates -----------------------------

/** Runs UPDDISTR with the dictionary files; fields are the form's options as the server reads them. */
export function updateDictionary(
  fields: Record<string, string>,
  files: File[],
  onProgress?: (fraction: number) => void,
): Promise<StartedAnswer> {
  const data = new FormData();
  for (const [k, v] of Object.entries(fields)) data.append(k, v);
  for (const f of files) data.append('sdfFile', f, f.name);
  return postUpload('/update-dictionary', data, onProgress);
}

/** Copies web agent installers (or archives of them) into targetFolder and updates the INI or JSON files. */
export function updateWebAgent(
  topology: string,
  targetFolder: string,
  files: File[],
  onProgress?: (fraction: number) => void,
): Promise<StartedAnswer> {
  const data = new FormData();
  data.append('topology', topology);
  data.append('targetFolder', targetFolder);
  for (const f of files) data.append('file', f, f.name);
  return postUpload('/update/webagent', data, onProgress);
}
// ---- Source compilation and patch generation ------------------------------------

export interface CompileAnswer {
  message: string;
  new_destination?: string;
}
export interface CompileForm {
  tenant: string;
  environment: string;
  runDefrag: boolean;
  /** .prw/.tlpp sources, or .zip/.tar.gz archives of them */
  files: File[];
}
/** The server answers once the compiler is done, so the call lasts the whole compilation. */
export function compileSources(form: CompileForm) {
  const data = new FormData();
  data.append('tenant', form.tenant);
  data.append('environment', form.environment);
  data.append('runDefrag', form.runDefrag ? 'true' : 'false');
  for (const f of form.files) data.append('sourceFiles', f, f.name);
  return api.post<CompileAnswer>('/compile-source', data);
}

export interface GitCheck {
  installed: boolean;
  version: string;
}
export const gitCheck = (signal?: AbortSignal) => api.get<GitCheck>('/git-check', { signal });

export interface GitCompileAnswer extends CompileAnswer {
  changed_files: string[];
  pull_output: string;
}
/** Pulls the topology's working copy and compiles the sources the pull changed. */
export const gitCompile = (body: { tenant: string; environment?: string; runDefrag: boolean }) =>
  api.post<GitCompileAnswer>('/git-compile', body);

export interface IncludesAnswer {
  message: string;
  destination: string;
  files: string[];
}
export function uploadIncludes(tenant: string, file: File) {
  const data = new FormData();
  data.append('tenant', tenant);
  data.append('includesZip', file, file.name);
  return api.post<IncludesAnswer>('/upload-includes', data);
}

// ---- Compiler generation and repository inspection ---------------------------------

export interface GenerateCompilerRequest {
  topology: string;
  service: string;
  environment: string;
  /** The compiler's TCP port, 1 to 65535, as text. */
  port: string;
}
export interface GenerateCompilerResult {
  success: boolean;
  /** A previous compiler folder was replaced. */
  updated: boolean;
  compiler_folder: string;
  compiler_ini: string;
  patch_apply_environment: string;
  base_environment: string;
  service: string;
  sourcepath: string;
  rpocustom: string;
  port: string;
}
export const generateCompiler = (req: GenerateCompilerRequest) => api.post<GenerateCompilerResult>('/generate-compiler', req);
export interface CompilerCheck {
  ok: boolean;
  message: string;
}
export const checkCompiler = (topology: string, signal?: AbortSignal) => api.post<CompilerCheck>('/check-compiler', { topology }, { signal });

export interface RpoHash {
  /** First 8 bytes of the BLAKE2s-256 of tttm120.rpo, in hexadecimal. */
  rpo_hash: string;
  rpo_timestamp: string;
  custom_hash: string;
  custom_timestamp: string;
}
export const getRpoHash = (tenantId: string, environmentId: string, signal?: AbortSignal) =>
  api.post<RpoHash>('/get-rpo-hash', { tenantId, environmentId }, { signal });

export interface InspectorObject {
  name: string;
  datetime: string;
  status: string;
  rpo_type: string;
}
/** An object of a repository as the inspector lists it. */
export type PatchObject = InspectorObject;
export const listPatchObjects = (tenantId: string, environment: string, signal?: AbortSignal) =>
  api.post<{ success: boolean; environment: string; objects: PatchObject[] | null }>(
    '/list-patch-objects',
    { tenantId, environment },
    { signal },
  );
/** The generated .ptm, read whole, under the name the server gave it. */
export const generatePatch = (body: { tenantId: string; environment: string; objects: string[]; patchName?: string }) =>
  download('POST', '/generate-patch', `${body.patchName || body.environment}.ptm`, body);
export type InspectorField = 'datetime' | 'status' | 'rpo_type';
export interface InspectorChange {
  name: string;
  changes: Partial<Record<InspectorField, { old: string; new: string }>>;
}
export interface InspectorFileSummary {
  path: string;
  total_objects: number;
  generated: string;
  environment: string;
}
export interface RepositoryComparison {
  summary: {
    file1: InspectorFileSummary;
    file2: InspectorFileSummary;
    summary: { added: number; removed: number; modified: number; unchanged: number };
  };
  details: { added: InspectorObject[] | null; removed: InspectorObject[] | null; modified: InspectorChange[] | null };
}
export interface CompareRepositoriesRequest {
  tenantId: string;
  environment1?: string;
  environment2?: string;
  folder1?: string;
  folder2?: string;
}
export interface CompareRepositoriesResult {
  success: boolean;
  comparison_mode: 'environments' | 'folders';
  source1: string;
  source2: string;
  comparison: RepositoryComparison;
}
export const compareRepositories = (req: CompareRepositoriesRequest) => api.post<CompareRepositoriesResult>('/compare-it', req);
