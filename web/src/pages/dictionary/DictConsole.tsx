import { useState } from 'react';
import { Alert, Code, Paper, ScrollArea, Text } from '@mantine/core';
import { readDictMessage, type DictLine } from '../../lib/dictionary';
import { useRealtimeEvent } from '../../realtime';

/**
 * The "dict-update" messages of one run, from the start of its preparation to
 * its end message; then the outcome. A new resetKey starts an empty console.
 */
export default function DictConsole({ resetKey, onEnd }: { resetKey: number; onEnd?: (end: DictLine) => void }) {
  const [state, setState] = useState<{ key: number; lines: DictLine[]; end: DictLine | null }>({ key: resetKey, lines: [], end: null });
  const current = state.key === resetKey ? state : { key: resetKey, lines: [], end: null };
  useRealtimeEvent('dict-update', (payload) => {
    const line = readDictMessage(payload);
    if (!line) return;
    setState((prev) => {
      const base = prev.key === resetKey ? prev : { key: resetKey, lines: [], end: null };
      if (base.end) return base;
      return { key: resetKey, lines: [...base.lines, line].slice(-500), end: line.status ? line : null };
    });
    if (line.status) onEnd?.(line);
  });
  return (
    <>
      <Paper withBorder radius="md" p="xs" aria-label="Console da atualização de dicionário">
        <Text size="xs" c="dimmed" mb={4}>
          Console (dict-update)
        </Text>
        <ScrollArea h={220}>
          {current.lines.length === 0 ? (
            <Text size="xs" c="dimmed">
              Aguardando mensagens…
            </Text>
          ) : (
            current.lines.map((l) => (
              <Code key={l.id} block style={{ background: 'transparent', padding: 0 }}>
                {l.at} {l.text}
              </Code>
            ))
          )}
        </ScrollArea>
      </Paper>
      {current.end && (
        <Alert
          color={current.end.status === 'success' ? 'teal' : 'red'}
          title={current.end.status === 'success' ? 'Dicionário atualizado' : 'Falha na atualização do dicionário'}
          role={current.end.status === 'success' ? 'status' : 'alert'}
        >
          <Text size="sm">{current.end.text}</Text>
          {current.end.logId ? (
            <Text size="xs" c="dimmed">
              Log de ações #{current.end.logId}
            </Text>
          ) : null}
        </Alert>
      )}
    </>
  );
}
