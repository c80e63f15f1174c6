import { describe, expect, it } from 'vitest';
import { filenameFromDisposition } from './download';

describe('filenameFromDisposition', () => {
  it.each([
    ['attachment; filename="console.log"', 'console.log'],
    // The server escapes quotes and backslashes inside the quoted name.
    ['attachment; filename="a \\"b\\".txt"', 'a "b".txt'],
    ['attachment; filename="semi;colon.txt"', 'semi;colon.txt'],
    ['attachment; filename=brimvale.log', 'brimvale.log'],
    ['attachment; filename=check_updates.log; size=10', 'check_updates.log'],
    ["attachment; filename=\"x.zip\"; filename*=UTF-8''relat%C3%B3rio.zip", 'relatório.zip'],
    ['attachment; filename="../../etc/passwd"', 'passwd'],
    ['attachment; filename="dir\\\\name.txt"', 'name.txt'],
  ])('%s → %s', (header, name) => {
    expect(filenameFromDisposition(header, 'fallback')).toBe(name);
  });

  it.each([[null], [''], ['attachment'], ['attachment; filename=""'], ["attachment; filename*=UTF-8''%E0%A4%A"]])(
    'falls back for %s',
    (header) => {
      expect(filenameFromDisposition(header, 'fallback.bin')).toBe('fallback.bin');
    },
  );
});
