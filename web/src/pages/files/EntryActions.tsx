import { ActionIcon, Group, Tooltip } from '@mantine/core';
import type { SharedEntry } from '../../api/endpoints';
import { IconDownload, IconEdit, IconTrash } from '../../components/icons';
import type { EntryHandlers } from './filesModel';

/** Download (files only), rename and delete of one entry of the listing. */
export function EntryActions({ entry, handlers }: { entry: SharedEntry; handlers: EntryHandlers }) {
  const { busy } = handlers;
  return (
    <Group gap={2} justify="flex-end" wrap="nowrap">
      {!entry.isDir && (
        <Tooltip label="Baixar">
          <ActionIcon variant="subtle" aria-label={`Baixar ${entry.name}`} loading={busy === `baixar:${entry.name}`} onClick={() => handlers.download(entry)}>
            <IconDownload size={16} />
          </ActionIcon>
        </Tooltip>
      )}
      <Tooltip label="Renomear">
        <ActionIcon variant="subtle" aria-label={`Renomear ${entry.name}`} onClick={() => handlers.rename(entry)}>
          <IconEdit size={16} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label="Excluir">
        <ActionIcon
          variant="subtle"
          color="red"
          aria-label={`Excluir ${entry.name}`}
          loading={busy === `excluir:${entry.name}`}
          onClick={() => handlers.remove(entry)}
        >
          <IconTrash size={16} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );
}
