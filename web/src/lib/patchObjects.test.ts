import { describe, expect, it } from 'vitest';
import { ARCHIVE_FILE, SOURCE_FILE, filterPatchObjects, toggleShown } from './patchObjects';

const o = (name: string, rpo_type = 'USER', status = 'OK') => ({ name, datetime: '2024-01-01 00:00:00', status, rpo_type });
const all = [o('MATA010.PRW', 'DEFAULT'), o('U_FAT.TLPP'), o('FATA900.PRW'), o('FINA050.PRW', 'DEFAULT', 'ERRO')];

describe('filterPatchObjects', () => {
  it.each([
    ['', ['FATA900.PRW', 'FINA050.PRW', 'MATA010.PRW', 'U_FAT.TLPP']],
    ['fat', ['FATA900.PRW', 'U_FAT.TLPP']],
    ['  prw   user ', ['FATA900.PRW']],
    ['erro', ['FINA050.PRW']],
    ['nada', []],
  ])('%j', (query, names) => {
    expect(filterPatchObjects(all, query).map((x) => x.name)).toEqual(names);
  });
});

describe('toggleShown', () => {
  it('adds what is shown, then takes it away, leaving other choices alone', () => {
    const shown = [o('A.PRW'), o('B.PRW')];
    const first = toggleShown(new Set(['Z.PRW', 'A.PRW']), shown);
    expect([...first].sort()).toEqual(['A.PRW', 'B.PRW', 'Z.PRW']);
    expect([...toggleShown(first, shown)]).toEqual(['Z.PRW']);
    expect([...toggleShown(new Set(['Z.PRW']), [])]).toEqual(['Z.PRW']);
  });
});

describe('file kinds', () => {
  it.each([
    ['a.PRW', true, false],
    ['b.tlpp', true, false],
    ['c.prx', false, false],
    ['pack.TAR.GZ', false, true],
    ['pack.tgz', false, true],
    ['pack.rar', false, false],
  ])('%s', (name, source, archive) => {
    expect(SOURCE_FILE.test(name)).toBe(source);
    expect(ARCHIVE_FILE.test(name)).toBe(archive);
  });
});
