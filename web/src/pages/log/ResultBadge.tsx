import { Badge, Loader } from '@mantine/core';

const RESULT_COLOR: Record<string, string> = { Success: 'teal', Failed: 'red', 'In Progress': 'yellow' };

const RESULT_LABEL: Record<string, string> = { Success: 'Sucesso', Failed: 'Falhou', 'In Progress': 'Em andamento' };

export function ResultBadge({ result }: { result: string | null }) {
  const r = result ?? '';
  return (
    <Badge variant="light" color={RESULT_COLOR[r] ?? 'gray'} tt="none" leftSection={r === 'In Progress' ? <Loader size={8} color="currentColor" /> : undefined}>
      {RESULT_LABEL[r] ?? (r || '—')}
    </Badge>
  );
}
