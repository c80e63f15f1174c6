import { Badge, Group, Mark, Paper, Stack, Text } from '@mantine/core';
import { splitOnTerm, type ServiceHits } from '../../lib/logSearch';

/** One service's hits, each with the lines before it and its line numbers. */
export function LogHitGroup({ hits, term }: { hits: ServiceHits; term: string }) {
  return (
    <Paper withBorder radius="md" p="sm" data-service={hits.service}>
      <Group justify="space-between" mb="xs" wrap="wrap" gap="xs">
        <div style={{ minWidth: 0 }}>
          <Text fw={600} size="sm">
            {hits.service}
          </Text>
          <Text size="xs" c="dimmed" ff="monospace" style={{ wordBreak: 'break-all' }}>
            {hits.file}
          </Text>
        </div>
        <Badge variant="light" tt="none">
          {hits.matches.length} ocorrência(s)
        </Badge>
      </Group>
      {hits.truncated && (
        <Text size="xs" c="yellow.8" mb="xs">
          {hits.truncated}
        </Text>
      )}
      <Stack gap={6}>
        {hits.matches.map((m) => (
          <Paper key={m.line} radius="sm" bg="var(--mantine-color-default-hover)" px="xs" py={4}>
            <pre style={{ margin: 0, fontSize: 12, whiteSpace: 'pre-wrap', wordBreak: 'break-all' }}>
              {m.snippet.split('\n').map((line, i) => {
                const no = m.contextStart + i;
                const hit = no === m.line;
                return (
                  <div key={i} style={{ opacity: hit ? 1 : 0.65 }} data-line={no} data-hit={hit || undefined}>
                    <span style={{ display: 'inline-block', width: 56, color: 'var(--mantine-color-dimmed)', userSelect: 'none' }}>{no}</span>
                    {hit ? splitOnTerm(line, term).map((p, k) => (p.hit ? <Mark key={k}>{p.text}</Mark> : p.text)) : line}
                  </div>
                );
              })}
            </pre>
          </Paper>
        ))}
      </Stack>
    </Paper>
  );
}
