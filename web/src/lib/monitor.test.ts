import { describe, expect, it } from 'vitest';
import { mergeServices, parseMonitorPayload, statusKind, withStatus } from './monitor';

describe('monitor messages', () => {
  it('reads the envelope and fills a missing display name', () => {
    const got = parseMonitorPayload({
      data: {
        channel: 'monitor',
        id: 'prod',
        topology: 'Produção',
        user_id: 'system',
        services: [
          { Name: 'totvs_master', DisplayName: '', Status: 'Running' },
          { Name: '', Status: 'Running' },
          'junk',
          { Name: 'dbaccess', DisplayName: 'DbAccess', Status: 'Stopped' },
        ],
      },
    });
    expect(got).toEqual({
      id: 'prod',
      topology: 'Produção',
      services: [
        { Name: 'totvs_master', DisplayName: 'totvs_master', Status: 'Running' },
        { Name: 'dbaccess', DisplayName: 'DbAccess', Status: 'Stopped' },
      ],
    });
  });

  it.each([null, 'text', {}, { data: null }, { data: { id: 'x' } }, { data: { id: 'x', services: {} } }])(
    'ignores %j',
    (payload) => expect(parseMonitorPayload(payload)).toBeNull(),
  );

  it('keeps a topology without a text id under the empty id', () => {
    expect(parseMonitorPayload({ data: { id: 7, services: [] } })?.id).toBe('7');
    expect(parseMonitorPayload({ data: { services: [] } })?.id).toBe('');
  });
});

describe('merging live states', () => {
  const first = [
    { Name: 'a', DisplayName: 'a', Status: 'Running' },
    { Name: 'b', DisplayName: 'b', Status: 'Running' },
  ];

  it('reports nothing on the first update', () => {
    expect(mergeServices(undefined, first, 1).changed).toEqual([]);
  });

  it('stamps changed services and keeps the stamp of unchanged ones', () => {
    const one = mergeServices(first, [first[0], { ...first[1], Status: 'Stopped' }], 100);
    expect(one.changed).toEqual(['b']);
    expect(one.list[1]).toMatchObject({ Status: 'Stopped', since: 100 });
    const two = mergeServices(one.list, [{ ...first[0], Status: 'Stopped' }, { ...first[1], Status: 'Stopped' }], 200);
    expect(two.changed).toEqual(['a']);
    expect(two.list.map((s) => s.since)).toEqual([200, 100]);
  });

  it('follows the order and membership of the new list', () => {
    const c = { Name: 'c', DisplayName: 'c', Status: 'Stopped' };
    const m = mergeServices(first, [c, first[0]], 5);
    expect(m.list.map((s) => s.Name)).toEqual(['c', 'a']);
    expect(m.changed).toEqual([]);
  });

  it('overlays a pending status on one service only', () => {
    expect(withStatus(first, 'b', 'StopPending')?.map((s) => s.Status)).toEqual(['Running', 'StopPending']);
    expect(withStatus(undefined, 'b', 'StopPending')).toBeUndefined();
  });

  it.each([
    ['Running', 'running'],
    ['Stopped', 'stopped'],
    ['StartPending', 'pending'],
    ['StopPending', 'pending'],
    ['Service not found.', 'missing'],
    ['', 'missing'],
    ['Maintenance', 'other'],
  ])('%s is %s', (status, kind) => expect(statusKind(status)).toBe(kind));
});
