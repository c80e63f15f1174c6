import { Alert, List, Stack, Text } from '@mantine/core';
import { type ChangeAnswer } from '../../api/endpoints';

export function ChangeReport({ title, r }: { title: string; r: ChangeAnswer }) {
  const lists: [string, string[] | null | undefined][] = [
    ['Arquivos alterados', r.files_updated_list],
    ['Seção criada em', r.sections_created],
    ['Seção não encontrada em', r.sections_not_found],
    ['Arquivos ignorados', r.skipped_files],
  ];
  return (
    <Alert color={r.warning ? 'yellow' : 'teal'} variant="light" title={`${title}: ${r.files_updated} de ${r.total_files} arquivo(s)`} data-testid="change-report">
      <Stack gap={4}>
        {r.warning && <Text size="sm">{r.warning}</Text>}
        {lists
          .filter(([, l]) => l && l.length)
          .map(([label, l]) => (
            <div key={label}>
              <Text size="sm" fw={600}>
                {label}
              </Text>
              <List size="xs">
                {l!.map((f) => (
                  <List.Item key={f}>
                    <Text size="xs" ff="monospace">
                      {f}
                    </Text>
                  </List.Item>
                ))}
              </List>
            </div>
          ))}
      </Stack>
    </Alert>
  );
}
