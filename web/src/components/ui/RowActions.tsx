import { type ReactNode } from 'react';
import { ActionIcon, Group, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { IconEdit, IconTrash } from '../icons';

/** Asks before anything that stops a service or throws work away. */
export function confirm(opts: { title: string; message: ReactNode; confirm: string; danger?: boolean }): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    modals.openConfirmModal({
      title: opts.title,
      centered: true,
      children: typeof opts.message === 'string' ? <Text size="sm">{opts.message}</Text> : opts.message,
      labels: { confirm: opts.confirm, cancel: 'Cancelar' },
      confirmProps: { color: opts.danger ? 'red' : undefined, 'data-autofocus': true },
      onConfirm: () => {
        answered = true;
        resolve(true);
      },
      onCancel: () => {
        answered = true;
        resolve(false);
      },
      onClose: () => {
        if (!answered) resolve(false);
      },
    });
  });
}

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
