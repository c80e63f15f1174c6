import { describe, expect, it } from 'vitest';
import { foldContext, lineDiff } from './diff';

const ini = (lines: string[]) => lines.join('\n') + '\n';

describe('line diff', () => {
  it('numbers old and new lines through a change', () => {
    const d = lineDiff(ini(['[General]', 'MaxStringSize=10', 'ConsoleLog=1']), ini(['[General]', 'MaxStringSize=500', 'ConsoleLog=1', 'Extra=1']));
    expect(d.rows).toEqual([
      { kind: 'same', oldNo: 1, newNo: 1, text: '[General]' },
      { kind: 'del', oldNo: 2, newNo: null, text: 'MaxStringSize=10' },
      { kind: 'add', oldNo: null, newNo: 2, text: 'MaxStringSize=500' },
      { kind: 'same', oldNo: 3, newNo: 3, text: 'ConsoleLog=1' },
      { kind: 'add', oldNo: null, newNo: 4, text: 'Extra=1' },
    ]);
    expect([d.added, d.removed]).toEqual([2, 1]);
  });

  it.each([
    { case: 'CR LF against LF', before: 'a\r\nb\r\n', after: 'a\nb\n' },
    { case: 'lone CR against LF', before: 'a\rb\r', after: 'a\nb\n' },
  ])('sees no change for $case (the server stores LF)', ({ before, after }) => {
    const d = lineDiff(before, after);
    expect([d.added, d.removed]).toEqual([0, 0]);
  });

  it('treats a missing final line end as no extra line', () => {
    expect(lineDiff('a\nb', 'a\nb\n').rows.map((r) => r.kind)).not.toContain('add');
  });

  it('handles empty texts on either side', () => {
    expect(lineDiff('', 'x\ny\n')).toMatchObject({ added: 2, removed: 0 });
    expect(lineDiff('x\n', '')).toMatchObject({ added: 0, removed: 1 });
  });
});

describe('context folding', () => {
  const before = ini(Array.from({ length: 20 }, (_, i) => `k${i + 1}=v`));
  const after = before.replace('k10=v', 'k10=changed');

  it('keeps three lines around a change and folds the rest', () => {
    const view = foldContext(lineDiff(before, after).rows);
    expect(view[0]).toEqual({ kind: 'gap', count: 6 });
    expect(view.filter((r) => r.kind !== 'gap')).toHaveLength(3 + 2 + 3);
    expect(view[view.length - 1]).toEqual({ kind: 'gap', count: 7 });
  });

  it('folds everything when nothing changed', () => {
    expect(foldContext(lineDiff(before, before).rows)).toEqual([{ kind: 'gap', count: 20 }]);
  });

  it('merges the contexts of nearby changes', () => {
    const two = after.replace('k13=v', 'k13=x');
    const view = foldContext(lineDiff(before, two).rows);
    expect(view.filter((r) => r.kind === 'gap')).toHaveLength(2);
  });
});
