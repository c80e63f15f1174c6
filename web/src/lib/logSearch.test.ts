import { describe, expect, it } from 'vitest';
import type { SearchEvent } from '../api/endpoints';
import { applySearchEvents, emptySearch, splitOnTerm } from './logSearch';

const match = (service: string, line: number, snippet = `linha ${line}`): SearchEvent => ({
  type: 'match',
  service,
  file: `/srv/${service}/console.log`,
  line,
  contextStart: Math.max(1, line - 3),
  snippet,
});

describe('log search state', () => {
  it('groups hits per service in the order the services first answered, across batches', () => {
    let s = applySearchEvents(emptySearch(), [match('slave', 4), match('master', 9)]);
    const before = s;
    s = applySearchEvents(s, [match('slave', 7), { type: 'done' }]);
    expect(s.services.map((x) => [x.service, x.matches.map((m) => m.line)])).toEqual([
      ['slave', [4, 7]],
      ['master', [9]],
    ]);
    expect(s.total).toBe(3);
    expect(s.done).toBe(true);
    // React compares by identity: the earlier state must not have changed underneath.
    expect(before.services[0].matches.map((m) => m.line)).toEqual([4]);
    expect(before.done).toBe(false);
  });

  it('notes a truncated service before its hits and the skipped ones in Portuguese', () => {
    const s = applySearchEvents(emptySearch(), [
      { type: 'truncated', service: 'master', file: '/srv/master/console.log', message: 'showing last 200 matches' },
      match('master', 500),
      { type: 'skipped', service: 'db@host', reason: 'remote service not supported' },
      { type: 'skipped', service: 'x', reason: 'something new' },
    ]);
    expect(s.services).toHaveLength(1);
    expect(s.services[0].truncated).toBe('Muitas ocorrências: mostrando só as últimas 200.');
    expect(s.services[0].matches).toHaveLength(1);
    expect(s.skipped.map((k) => k.text)).toEqual([
      'serviço em outro servidor: a pesquisa lê só os logs desta máquina',
      'não pesquisado (something new)',
    ]);
  });

  it('keeps the same state for an empty batch', () => {
    const s = emptySearch();
    expect(applySearchEvents(s, [])).toBe(s);
  });
});

describe('splitOnTerm', () => {
  const marks = (line: string, term: string) =>
    splitOnTerm(line, term)
      .map((p) => (p.hit ? `[${p.text}]` : p.text))
      .join('');
  it.each([
    ['Thread ERROR here', 'error', 'Thread [ERROR] here'],
    ['erro: ERRO ao abrir', 'erro', '[erro]: [ERRO] ao abrir'],
    ['sem nada', 'erro', 'sem nada'],
    ['aaa', 'aa', '[aa]a'],
    ['', 'x', ''],
    ['qualquer', '', 'qualquer'],
    // İ lowers to two code units; the pieces must still cut the original text at the right places.
    ['İstanbul ERRO', 'erro', 'İstanbul [ERRO]'],
  ])('%s / %s', (line, term, expected) => {
    expect(marks(line, term)).toBe(expected);
  });
});
