import { Alert, Button, Stack, Text } from '@mantine/core';
import { IconAlert } from '../icons';
import { errorText } from './feedback';

export function ErrorAlert({ error, title, onRetry }: { error: unknown; title: string; onRetry?: () => void }) {
  return (
    <Alert color="red" variant="light" icon={<IconAlert />} title={title} role="alert">
      <Stack gap="sm" align="flex-start">
        <Text size="sm" style={{ whiteSpace: 'pre-wrap' }}>
          {errorText(error)}
        </Text>
        {onRetry && (
          <Button size="xs" variant="light" color="red" onClick={onRetry}>
            Tentar novamente
          </Button>
        )}
      </Stack>
    </Alert>
  );
}
