import { type ReactNode } from 'react';
import { ActionIcon, Group } from '@mantine/core';
import { IconEdit, IconTrash } from '../icons';
import { confirm } from './confirm';

/** Edit and remove buttons closing a table row; removing asks first. */
export function RowActions({
  editLabel,
  onEdit,
  removeLabel,
  removeDisabled,
  ask,
  onRemove,
}: {
  editLabel: string;
  onEdit: () => void;
  removeLabel: string;
  removeDisabled?: boolean;
  ask: { title: string; message: ReactNode; confirm: string };
  onRemove: () => unknown;
}) {
  return (
    <Group gap={2} justify="flex-end" wrap="nowrap">
      <ActionIcon variant="subtle" aria-label={editLabel} onClick={onEdit}>
        <IconEdit size={16} />
      </ActionIcon>
      <ActionIcon
        variant="subtle"
        color="red"
        aria-label={removeLabel}
        disabled={removeDisabled}
        onClick={async () => {
          if (await confirm({ ...ask, danger: true })) await onRemove();
        }}
      >
        <IconTrash size={16} />
      </ActionIcon>
    </Group>
  );
}
