/**
 * Query keys of every cached answer. Keys that start alike are invalidated
 * together: `keys.logs.all()` covers every page of the log.
 */
export const keys = {
  version: () => ['version'] as const,
  me: {
    all: () => ['me'] as const,
    user: (username: string) => ['me', username] as const,
  },
  topologies: () => ['configs'] as const,
  topology: (id: string) => ['config', id] as const,
  services: {
    all: () => ['services'] as const,
    of: (topologyId: string) => ['services', topologyId] as const,
  },
  monitorAt: (topologyId: string) => ['monitor-at', topologyId] as const,
  exclusive: (topologyId: string) => ['exclusive', topologyId] as const,
  alerts: () => ['alerts'] as const,
  alertsUnseen: () => ['alerts-unseen'] as const,
  forum: () => ['forum'] as const,
  forumUnread: () => ['forum-unread'] as const,
  logs: {
    all: () => ['logs'] as const,
    page: (page: number, perPage: number, filters: object, order: object = {}) => ['logs', page, perPage, filters, order] as const,
  },
  /** One row of the log followed while its operation runs. */
  logRow: (action: string, id: number) => ['logs', 'row', action, id] as const,
  execStats: (days: number, tenant: string) => ['exec-stats', days, tenant] as const,
  users: () => ['users'] as const,
  groups: () => ['groups'] as const,
  topologyAccess: (role: string) => ['topology-access', role] as const,
  access: {
    all: () => ['access'] as const,
    matrix: (topologyKey: string, groups: string) => ['access', topologyKey, groups] as const,
  },
  cpuCores: (server: string) => ['cpu-cores', server] as const,
  /** Machine-load samples this page has collected (never fetched). */
  loadHistory: () => ['load-history'] as const,
  serviceDetail: (name: string | null, server: string) => ['service-detail', name, server] as const,
  ports: (service: string | null) => ['ports', service] as const,
  hostServices: (server: string) => ['host-services', server] as const,
  servicesMemory: (tenant: string | null) => ['services-info', tenant] as const,
  iniKeys: (tenant: string, env: string) => ['ini-keys', tenant, env] as const,
  keyDefaults: () => ['key-defaults'] as const,
  sourcePath: (tenant: string, env: string) => ['sourcepath', tenant, env] as const,
  envStatus: (tenant: string, env: string) => ['env-status', tenant, env] as const,
  envTypes: (tenant: string | null) => ['env-types', tenant] as const,
  iniBackups: (service: string) => ['ini-backups', service] as const,
  serviceIni: (service: string, tenant?: string) => ['service-ini', service, tenant ?? ''] as const,
  iniPaths: (tenant: string | null) => ['ini-paths', tenant] as const,
  scheduler: {
    actions: () => ['scheduler-actions'] as const,
    all: () => ['scheduler'] as const,
    tasks: (topology: string) => ['scheduler', 'tasks', topology] as const,
    /** Per change of the task, so an edit asks again. */
    nextRuns: (id: string, updatedAt: string) => ['scheduler', 'next-runs', id, updatedAt] as const,
    preview: (expression: string, timezone: string) => ['scheduler-preview', expression, timezone] as const,
  },
  audit: {
    all: () => ['audit'] as const,
    snapshots: () => ['audit', 'snapshots'] as const,
    snapshot: (tenant: string) => ['audit', 'snapshot', tenant] as const,
  },
  files: {
    /** Every listing of a topology's shared folders, so a change refreshes them all. */
    shared: (tenant: string) => ['shared-folder', tenant] as const,
    sharedList: (tenant: string, folder: string, path: string) => ['shared-folder', tenant, folder, path] as const,
    configured: (tenant: string) => ['configured-files', tenant] as const,
  },
  repositories: {
    compilerCheck: (tenant: string) => ['compiler-check', tenant] as const,
    hash: (tenant: string, env: string) => ['rpo-hash', tenant, env] as const,
  },
  support: {
    tenantInfo: () => ['tenant-info'] as const,
    serverLog: (lines: number) => ['server-log', lines] as const,
    setup: () => ['setup-settings'] as const,
  },
  binaryUpdate: {
    services: (topology: string) => ['update-services', topology] as const,
    backups: (topology: string) => ['update-backups', topology] as const,
    row: (id: number) => ['update-row', id] as const,
  },
  compile: {
    gitCheck: () => ['git-check'] as const,
    patchObjects: (tenant: string, env: string) => ['patch-objects', tenant, env] as const,
  },
};
