import { Card, Text } from '@mantine/core';
import type { InspectorFileSummary } from '../../api/endpoints';

/** One side of a comparison: its name, object count and inspection time. */
export default function SideCard({ label, side }: { label: string; side: InspectorFileSummary }) {
  return (
    <Card withBorder padding="sm">
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text fw={600}>{side.environment}</Text>
      <Text size="sm">{side.total_objects} objetos</Text>
      {side.generated && (
        <Text size="xs" c="dimmed">
          Inspecionado em {side.generated}
        </Text>
      )}
    </Card>
  );
}
