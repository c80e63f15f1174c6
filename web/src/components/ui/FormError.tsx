import { Alert } from '@mantine/core';
import { IconAlert } from '../icons';

/** A form's own failure, shown above its fields. */
export function FormError({ error, title }: { error: string | null; title?: string }) {
  if (!error) return null;
  return (
    <Alert color="red" variant="light" icon={<IconAlert />} title={title}>
      {error}
    </Alert>
  );
}
