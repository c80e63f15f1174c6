import { describe, expect, it } from 'vitest';
import { PermissionMatrix, storedTopologyId } from './permissions';

const envRows = [
  { topology_id: 7, group_id: 'ops', environment: 'PRODUCAO', allow01: 1, allow02: 0, allow03: null, allow04: 1, allow05: 0 },
  { topology_id: 7, group_id: 'OPS', environment: 'producao', allow01: 0, allow02: 0, allow03: 1, allow04: 0, allow05: 0 },
  { topology_id: 7, group_id: 'dev', environment: 'TESTE', allow01: '1', allow02: true, allow03: 2, allow04: 0, allow05: 0 },
];

const matrix = () =>
  PermissionMatrix.from([
    { kind: 'environment', rows: envRows },
    { kind: 'topology', rows: [{ topology_id: 7, group_id: 'ops', allow01: 1 }] },
    { kind: 'service', rows: [{ topology_id: 7, group_id: 'ops', service: 'Totvs', allow05: 1 }] },
  ]);

describe('permission matrix', () => {
  it('reads rows matched without regard to case for groups and environments', () => {
    const m = matrix();
    expect(m.get('environment', '7', 'Producao', 'Ops')).toEqual([true, false, true, true, false]);
    expect(m.get('environment', '7', 'TESTE', 'dev')).toEqual([true, true, false, false, false]);
    expect(m.get('topology', '7', '', 'OPS')).toEqual([true, false, false, false, false]);
  });

  it('keeps service names exact', () => {
    const m = matrix();
    expect(m.get('service', '7', 'Totvs', 'ops')[4]).toBe(true);
    expect(m.get('service', '7', 'totvs', 'ops')[4]).toBe(false);
  });

  it('toggling back to the saved value leaves nothing to save', () => {
    const m = matrix().toggle('environment', '7', 'TESTE', 'dev', 3);
    expect(m.dirty).toBe(1);
    expect(m.isEdited('environment', '7', 'teste', 'DEV')).toBe(true);
    expect(m.toggle('environment', '7', 'TESTE', 'dev', 3).dirty).toBe(0);
  });

  it('builds one complete upsert per edited cell', () => {
    const m = matrix()
      .toggle('environment', '7', 'FISCAL', 'ops', 0)
      .toggle('service', '7', 'Totvs', 'ops', 0)
      .toggle('topology', 'prod', '', 'ops', 1);
    expect(m.changes().map((c) => c.body)).toEqual([
      { topology_id: 7, group_id: 'ops', environment: 'FISCAL', allow01: 1, allow02: 0, allow03: 0, allow04: 0, allow05: 0 },
      { topology_id: 7, group_id: 'ops', service: 'Totvs', allow01: 1, allow02: 0, allow03: 0, allow04: 0, allow05: 1 },
      { topology_id: 'prod', group_id: 'ops', allow01: 0, allow02: 1, allow03: 0, allow04: 0, allow05: 0 },
    ]);
  });

  it('revoking every flag saves a row of zeros instead of deleting', () => {
    const m = matrix().toggle('topology', '7', '', 'ops', 0);
    expect(m.changes()[0].body).toMatchObject({ allow01: 0, allow02: 0, allow03: 0, allow04: 0, allow05: 0 });
  });

  it.each([
    ['7', 7],
    [' 12 ', 12],
    ['-3', -3],
    ['prod', 'prod'],
    ['7.5', '7.5'],
    ['', ''],
  ])('topology id %j is stored as %j', (id, stored) => expect(storedTopologyId(id)).toBe(stored));
});
