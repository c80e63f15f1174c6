import { type ReactNode } from 'react';
import { Badge, Group, Text } from '@mantine/core';

export function ListHead({ title, count, description }: { title: string; count: number; description?: ReactNode }) {
  return (
    <div>
      <Group gap="xs">
        <Text fw={600}>{title}</Text>
        <Badge variant="light" color="gray" radius="sm">
          {count}
        </Badge>
      </Group>
      {description && (
        <Text size="xs" c="dimmed" mt={2}>
          {description}
        </Text>
      )}
    </div>
  );
}
