import { describe, expect, it } from 'vitest';
import { crumbs, joinPath, nameProblem, sortEntries } from './filesModel';

describe('shared folder paths', () => {
  it.each([
    ['', 'a.txt', 'a.txt'],
    ['2024-06', 'fiscal', '2024-06/fiscal'],
    ['2024-06/', '/fiscal/', '2024-06/fiscal'],
  ])('joinPath(%s, %s) = %s', (base, name, out) => expect(joinPath(base, name)).toBe(out));

  it('gives one step per folder level', () => {
    expect(crumbs('')).toEqual([]);
    expect(crumbs('2024-06/fiscal')).toEqual([
      { name: '2024-06', path: '2024-06' },
      { name: 'fiscal', path: '2024-06/fiscal' },
    ]);
  });
});

describe('sortEntries', () => {
  it('puts folders first and orders numbers by value', () => {
    const e = (name: string, isDir = false) => ({ name, isDir, size: 0, modTime: '' });
    expect(sortEntries([e('b.txt'), e('z', true), e('patch10.ptm'), e('A', true), e('patch9.ptm')]).map((x) => x.name)).toEqual([
      'A',
      'z',
      'b.txt',
      'patch9.ptm',
      'patch10.ptm',
    ]);
  });
});

describe('nameProblem', () => {
  it.each([
    ['', 'Informe o nome.'],
    ['  ', 'Informe o nome.'],
    ['a/b', 'O nome não pode conter / nem \\.'],
    ['a\\b', 'O nome não pode conter / nem \\.'],
    ['..', 'Nome inválido.'],
    ['LEIAME.txt', 'Já existe um item com esse nome nesta pasta.'],
    ['novo.txt', null],
  ])('%s', (name, problem) => expect(nameProblem(name, ['LEIAME.txt'])).toBe(problem));
});
