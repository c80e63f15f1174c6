import { useMemo } from 'react';
import { Badge, Group, Paper, ScrollArea, Text } from '@mantine/core';
import { foldContext, lineDiff } from '../lib/diff';

const BG = {
  add: 'color-mix(in srgb, var(--mantine-color-teal-5) 16%, transparent)',
  del: 'color-mix(in srgb, var(--mantine-color-red-5) 16%, transparent)',
  same: undefined,
};

export function useLineDiff(before: string, after: string) {
  return useMemo(() => lineDiff(before, after), [before, after]);
}

/** Unified diff with line numbers; unchanged stretches are folded. */
export default function DiffView({ before, after, maxHeight = 420 }: { before: string; after: string; maxHeight?: number }) {
  const d = useLineDiff(before, after);
  const view = useMemo(() => foldContext(d.rows), [d]);
  return (
    <Paper withBorder radius="md">
      <Group gap="xs" px="sm" py={6} style={{ borderBottom: '1px solid var(--mantine-color-default-border)' }}>
        <Badge color="teal" variant="light" tt="none">
          +{d.added}
        </Badge>
        <Badge color="red" variant="light" tt="none">
          −{d.removed}
        </Badge>
        {d.added + d.removed === 0 && (
          <Text size="sm" c="dimmed">
            Sem alterações de conteúdo.
          </Text>
        )}
      </Group>
      <ScrollArea.Autosize mah={maxHeight}>
        <table style={{ borderCollapse: 'collapse', width: '100%', fontFamily: 'var(--mantine-font-family-monospace)', fontSize: 12 }} data-testid="diff-view">
          <tbody>
            {view.map((r, i) =>
              r.kind === 'gap' ? (
                <tr key={'g' + i}>
                  <td colSpan={4} style={{ padding: '2px 8px', color: 'var(--mantine-color-dimmed)', background: 'var(--mantine-color-default-hover)' }}>
                    ⋯ {r.count} linha{r.count === 1 ? '' : 's'} sem alteração
                  </td>
                </tr>
              ) : (
                <tr key={i} style={{ background: BG[r.kind] }} data-kind={r.kind}>
                  <td style={{ width: 44, textAlign: 'right', padding: '0 6px', color: 'var(--mantine-color-dimmed)', userSelect: 'none' }}>{r.oldNo ?? ''}</td>
                  <td style={{ width: 44, textAlign: 'right', padding: '0 6px', color: 'var(--mantine-color-dimmed)', userSelect: 'none' }}>{r.newNo ?? ''}</td>
                  <td style={{ width: 16, textAlign: 'center', userSelect: 'none' }}>{r.kind === 'add' ? '+' : r.kind === 'del' ? '−' : ''}</td>
                  <td style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-all', padding: '0 6px' }}>{r.text}</td>
                </tr>
              ),
            )}
          </tbody>
        </table>
      </ScrollArea.Autosize>
    </Paper>
  );
}
