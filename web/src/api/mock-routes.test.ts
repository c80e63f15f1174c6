import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import * as E from './endpoints';
import { api } from './index';
import { match, routes } from '../../scripts/mock/routes';

// Arguments for endpoints whose path depends on a fixed set of values; every
// other endpoint is called with plain strings.
const ARGS: Partial<Record<keyof typeof E, unknown[]>> = {
  serviceAction: ['restart', 'svc'],
  allAction: ['stop', 't1'],
  setExclusiveMode: ['t1', true],
  addToList: ['t1', 'services', 'svc'],
  removeFromList: ['t1', 'path_to_ini', 0],
  addEntry: ['t1', 'path_to_files', { id: 'e1', name: 'n', path: '/p' }],
  updateEntry: ['t1', 'shared_folders', { id: 'e1', name: 'n', path: '/p' }],
  removeEntry: ['t1', 'shared_folders', 'e1'],
  validatePath: ['/p', 'dir'],
  getLogs: [2, 18, { user: 'ana' }],
  deleteLog: [7],
  getExecutiveStats: [30, ''],
  getHostServices: ['local'],
  getServiceDetail: ['svc', ''],
  getCpuCores: [''],
  setEnvType: ['t1', 'E1', 'enable'],
  saveAccess: ['environment', {}],
  searchIni: ['t1', 'q', () => {}],
  updateSection: ['t1', 'General', { k: 'v' }],
  removeKeys: ['t1', 'General', ['k']],
  reorderTopologies: [['a', 'b']],
  discoverIniEnvironments: [['/a.ini']],
  applyPatch: [{ tenant: 't1', environment: 'E1', runDefrag: false, files: [] }],
  createScheduledTask: [{ topology: 't1', action: '/stop-all', payload: {}, schedule: { type: 'cron', expression: '0 4 * * *' }, active: true, files: [] }],
  changeScheduledTask: ['id1', { topology: 't1', action: '/stop-all', payload: {}, schedule: {}, active: false, files: [] }],
  getTaskNextRuns: ['id1', 3],
  previewCronRuns: ['0 4 * * *', 'UTC', 5],
  searchLogs: ['t1', 'erro', () => {}],
  cleanupFiles: ['t1', 'tsk'],
  uploadSharedFile: ['t1', 'f1', 'sub', new File(['x'], 'a.txt')],
  downloadSharedZip: ['t1', 'f1', ['a.txt', 'b.txt']],
  getServerLog: [200],
  downloadServerLog: ['check_updates'],
  uploadLogo: [new File(['x'], 'logo.png')],
  startBinaryUpdate: ['binarios', { topology: 't1', services: ['a', 'b'] }, new File(['x'], 'p.zip')],
  getLogRow: [7],
  updateDictionary: [{ tenant: 't1', environment: 'E1' }, [new File(['x'], 'sdfbra.txt')]],
  updateWebAgent: ['t1', '/p', [new File(['x'], 'a.exe')]],
  compileSources: [{ tenant: 't1', environment: 'E1', runDefrag: false, files: [new File(['x'], 'a.prw')] }],
  uploadIncludes: ['t1', new File(['x'], 'inc.zip')],
};

const requests: { method: string; path: string }[] = [];

beforeAll(async () => {
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = new URL(url, 'http://x').pathname;
    requests.push({ method: init?.method ?? 'GET', path });
    if (path === '/oauth') {
      return new Response(JSON.stringify({ access_token: 'a', refresh_token: 'r', expires_on: Math.floor(Date.now() / 1000) + 3600, tenant_code: 'T', tenant_name: 'T' }), {
        headers: { 'Content-Type': 'application/json' },
      });
    }
    return new Response('{}', { headers: { 'Content-Type': 'application/json' } });
  });
  // Uploads that report their progress go through XMLHttpRequest.
  class FakeXhr {
    upload = {};
    status = 200;
    responseText = '{}';
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    private method = 'GET';
    private url = '';
    open(method: string, url: string) {
      this.method = method;
      this.url = url;
    }
    setRequestHeader() {}
    send() {
      requests.push({ method: this.method, path: new URL(this.url, 'http://x').pathname });
      queueMicrotask(() => this.onload?.());
    }
  }
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  await api.login('ana', 'secret');
});
afterAll(() => vi.unstubAllGlobals());

const endpointNames = Object.entries(E)
  .filter(([, v]) => typeof v === 'function')
  .map(([k]) => k as keyof typeof E);

describe('stand-in backend', () => {
  it.each(endpointNames)('answers the request %s makes under the same endpoint name', async (name) => {
    requests.length = 0;
    const fn = E[name] as (...a: unknown[]) => unknown;
    let result: unknown;
    try {
      result = await fn(...(ARGS[name] ?? ['a1', 'a2', 'a3', 'a4']));
    } catch {
      // Answers are stubbed; only the request matters here.
    }
    // A function that builds an address instead of asking (the logo) is read as a GET of it.
    const sent = requests.length ? requests : typeof result === 'string' ? [{ method: 'GET', path: result }] : [];
    expect(sent.length, `${name} made no request`).toBeGreaterThan(0);
    for (const r of sent) {
      const m = match(r.method, r.path);
      expect(m, `no stand-in route for ${r.method} ${r.path}`).not.toBeNull();
      expect(routes.filter((x) => x.name === name).map((x) => x.pattern), `${r.method} ${r.path} is answered by ${m?.route.name}`).toContain(m!.route.pattern);
    }
  });
});
