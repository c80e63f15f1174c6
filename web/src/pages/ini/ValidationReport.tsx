import { Alert, List, Stack, Text } from '@mantine/core';
import { type ValidationResult } from '../../api/endpoints';
import { IconAlert, IconCheck } from '../../components/icons';

export function ValidationReport({ r }: { r: ValidationResult }) {
  const errors = r.errors ?? [];
  const warnings = r.warnings ?? [];
  return (
    <Alert
      color={r.valid ? 'teal' : 'red'}
      variant="light"
      icon={r.valid ? <IconCheck /> : <IconAlert />}
      title={r.valid ? 'Arquivo válido' : 'O arquivo tem problemas'}
      data-testid="validation-report"
    >
      <Stack gap={6}>
        <Text size="xs" ff="monospace">
          {r.file_path}
        </Text>
        {errors.length > 0 && (
          <List size="sm" spacing={2}>
            {errors.map((e) => (
              <List.Item key={e}>
                <Text size="sm" c="red">
                  {e}
                </Text>
              </List.Item>
            ))}
          </List>
        )}
        {warnings.length > 0 && (
          <List size="sm" spacing={2}>
            {warnings.map((w) => (
              <List.Item key={w}>
                <Text size="sm">{w}</Text>
              </List.Item>
            ))}
          </List>
        )}
      </Stack>
    </Alert>
  );
}
