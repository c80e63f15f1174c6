import { describe, expect, it } from 'vitest';
import { backupFolderOf, eligibleServices, fileProblem, requestFor, rowState, type UpdateChoice } from './binaryUpdate';

const svc = (name: string, over: Partial<{ remote: boolean; resolved: boolean; dbaccess: boolean; tss: boolean }> = {}) => ({
  name,
  exec_dir: `/totvs/${name}`,
  remote: false,
  resolved: true,
  dbaccess: false,
  tss: false,
  ...over,
});

describe('binary update choices', () => {
  const services = [
    svc('app1'),
    svc('app2@host', { remote: true, resolved: false }),
    svc('lost', { resolved: false }),
    svc('totvs_dbaccess', { dbaccess: true }),
    svc('totvs_tss', { tss: true }),
  ];

  it('offers only local, found services of the fitting kind', () => {
    const names = (k: Parameters<typeof eligibleServices>[0]) => eligibleServices(k, services).map((s) => s.name);
    expect(names('binarios')).toEqual(['app1', 'totvs_tss']);
    expect(names('dbaccess')).toEqual(['totvs_dbaccess']);
    expect(names('tss')).toEqual(['totvs_tss']);
    expect(names('rpo')).toEqual([]);
  });

  it.each([
    ['binarios', 'binarios', 'pkg.ZIP', null],
    ['webapp', 'binarios', 'webapp.tgz', null],
    ['printer', 'binarios', 'printer.exe', 'Envie um pacote .zip ou .tar.gz'],
    ['tss', 'urls', 'tssurls.xml', null],
    ['tss', 'schemas', 'schemas.xsd', 'Envie um pacote .zip ou .tar.gz'],
    ['rpo', 'binarios', 'TTTM120.RPO', null],
    ['rpo', 'binarios', 'rpo.zip', 'O RPO deve ter extensão .rpo'],
  ] as const)('%s/%s with %s', (kind, action, name, want) => {
    expect(fileProblem(kind, action, new File(['x'], name))).toBe(want);
  });

  it('builds the route and fields, or nothing while incomplete', () => {
    const base: UpdateChoice = { topology: '1', kind: 'binarios', services: ['a', 'b'], tssAction: 'urls', environment: null };
    expect(requestFor(base)).toEqual({ route: 'binarios', fields: { topology: '1', services: ['a', 'b'] } });
    expect(requestFor({ ...base, kind: 'tss', services: ['t'] })).toEqual({
      route: 'tss',
      fields: { topology: '1', service: 't', tssAction: 'urls' },
    });
    expect(requestFor({ ...base, kind: 'dbaccess', services: ['d'] })?.fields).toEqual({ topology: '1', service: 'd' });
    expect(requestFor({ ...base, kind: 'rpo' })).toBeNull();
    expect(requestFor({ ...base, kind: 'rpo', environment: 'P12' })).toEqual({
      route: 'rpo',
      fields: { topology: '1', environment: 'P12' },
    });
    expect(requestFor({ ...base, services: [] })).toBeNull();
    expect(requestFor({ ...base, topology: '' })).toBeNull();
  });

  it('reads the row', () => {
    expect(rowState({ result: 'In Progress' })).toBe('running');
    expect(rowState(undefined)).toBe('running');
    expect(rowState({ result: 'Success' })).toBe('ok');
    expect(rowState({ result: 'Failed' })).toBe('failed');
    expect(backupFolderOf('2 arquivo(s) atualizado(s) em 1 serviço(s). Backup em: /c/_update_backup/x/binarios')).toBe(
      '/c/_update_backup/x/binarios',
    );
    expect(backupFolderOf('Erro: nenhum serviço selecionado')).toBeNull();
    expect(backupFolderOf('Arquivo a copiado para /s. Backup em: ')).toBeNull();
  });
});
