import { useState } from 'react';
import { Code, Paper, ScrollArea, Text } from '@mantine/core';
import { useRealtimeEvent } from '../../realtime';

interface Line {
  id: string;
  at: string;
  text: string;
}

/** Progress messages of the real-time channel while an operation runs. */
export default function AlertConsole({ active, resetKey }: { active: boolean; resetKey: number }) {
  const [lines, setLines] = useState<{ key: number; items: Line[] }>({ key: resetKey, items: [] });
  const current = lines.key === resetKey ? lines.items : [];
  useRealtimeEvent('alert', (payload) => {
    if (!active) return;
    const d = (payload as { data?: Record<string, unknown> } | null)?.data;
    const text = typeof d?.content === 'string' ? d.content : '';
    if (!text) return;
    const at = typeof d?.timestamp === 'string' ? d.timestamp.slice(11, 19) : '';
    const item = { id: String(d?.id ?? Math.random()), at, text };
    setLines((prev) => ({ key: resetKey, items: [...(prev.key === resetKey ? prev.items : []), item].slice(-200) }));
  });
  return (
    <Paper withBorder radius="md" p="xs" aria-label="Console de progresso">
      <Text size="xs" c="dimmed" mb={4}>
        Console
      </Text>
      <ScrollArea h={140}>
        {current.length === 0 ? (
          <Text size="xs" c="dimmed">
            {active ? 'Aguardando mensagens…' : 'Nenhuma mensagem.'}
          </Text>
        ) : (
          current.map((l) => (
            <Code key={l.id} block style={{ background: 'transparent', padding: 0 }}>
              {l.at} {l.text}
            </Code>
          ))
        )}
      </ScrollArea>
    </Paper>
  );
}
