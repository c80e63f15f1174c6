/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

const BACKEND = process.env.BRIMVALE_BACKEND ?? 'http://127.0.0.1:5000';

// First path segments of the server's JSON API; the dev server forwards them
// so `npm run dev` talks to a locally running Brimvale.
const API_ROOTS = [
  'oauth', 'refresh-token', 'tenant-logo', 'validate', 'version',
  'users', 'userinfo', 'groups', 'topology_access', 'delete-topology', 'service_access', 'environment_access',
  'logs', 'executive-stats', 'db_manage', 'get-forum', 'list-clients',
  'configs', 'list-links', 'reorder-topology', 'validate-path', 'discover-ini-files', 'discover-ini-environments', 'tenants',
  'add-environment', 'remove-environment',
  'get-environment-status', 'set-environment-status', 'put-environment-comment', 'get-environment-types', 'set-environment-type',
  'get-ini', 'get-ini-file', 'put-ini', 'put-ini-file', 'list-ini-backups', 'get-ini-backup',
  'compare-section', 'get-ini-path', 'update-section', 'remove-section', 'remove-key', 'search-ini',
  'get-ini-keys', 'get-sourcepath', 'get-key-defaults', 'update-ini-keys',
  'validate-ini', 'file-to-utf8', 'remove-duplicate',
  'start-service', 'stop-service', 'restart-service', 'get-services', 'get-service-environments', 'get-all-services',
  'discover-services', 'get-environments', 'get-tenants', 'start-all', 'stop-all', 'restart-all',
  'exclusive-mode-on', 'exclusive-mode-off', 'exclusive-mode',
  'services-info', 'server-info', 'user-windows-services', 'service-detail', 'cpu-cores', 'get-ports',
  'promote', 'apply-patch', 'compile-source', 'upload-includes', 'git-check', 'git-compile',
  'list-patch-objects', 'generate-patch', 'generate-compiler', 'check-compiler',
  'update', 'update-beta', 'rollback-sourcepath', 'history-sourcepath', 'check-env-versioning', 'versionate-environments',
  'audit-topology', 'audit-snapshots', 'audit-snapshot', 'audit-refresh', 'get-rpo-hash', 'compare-it',
  'scheduler', 'update-dictionary',
  'list-files', 'download-file', 'get-log', 'delete-log', 'cleanup-files', 'download-rpo', 'search-logs',
  'shared-folder-files', 'shared-folder-dir', 'shared-folder-download', 'shared-folder-download-zip',
  'tenant-info', 'brimvale-log', 'config-ini', 'upload-logo',
];

const apiPattern = `^/(${API_ROOTS.map((r) => r.replace(/[-_]/g, '\\$&')).join('|')})(/|\\?|$)`;

// Lists the emitted files the way service workers and deploy scripts expect:
// {"files": {logical name: url}, "entrypoints": [files the page loads first]}.
function assetManifest(): Plugin {
  let base = '/';
  return {
    name: 'brimvale-asset-manifest',
    apply: 'build',
    enforce: 'post',
    configResolved(config) {
      base = config.base;
    },
    generateBundle(_options, bundle) {
      const files: Record<string, string> = {};
      const entrypoints: string[] = [];
      let entryCss: string[] = [];
      for (const item of Object.values(bundle)) {
        const url = base + item.fileName;
        if (item.fileName.endsWith('.map')) continue;
        if (item.type === 'chunk') {
          if (item.isEntry) {
            files['main.js'] = url;
            entrypoints.push(item.fileName);
            entryCss = [...(item.viteMetadata?.importedCss ?? [])];
          } else {
            files[item.fileName] = url;
          }
        } else if (item.fileName.endsWith('.css')) {
          files['main.css'] = url;
          if (!entryCss.length) entryCss = [item.fileName];
        } else if (item.fileName !== 'index.html') {
          files[item.names?.[0] ?? item.fileName] = url;
        }
      }
      files['index.html'] = base + 'index.html';
      this.emitFile({
        type: 'asset',
        fileName: 'asset-manifest.json',
        source: JSON.stringify({ files, entrypoints: [...entryCss, ...entrypoints] }, null, 2) + '\n',
      });
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), assetManifest()],
  build: {
    target: 'es2020',
    // One stylesheet for the whole application, lazy pages included.
    cssCodeSplit: false,
    // Keep the logo a real file instead of a data URL.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 700,
    reportCompressedSize: true,
  },
  server: {
    port: 5173,
    proxy: {
      [apiPattern]: { target: BACKEND, changeOrigin: true },
      '/socket.io': { target: BACKEND, ws: true, changeOrigin: true },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
