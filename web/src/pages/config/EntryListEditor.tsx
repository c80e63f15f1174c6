import { useState } from 'react';
import { Button, Group, Modal, Paper, Stack, Table, Text, TextInput } from '@mantine/core';
import { IconPlus } from '../../components/icons';
import { RowActions, errorText } from '../../components/ui';
import type { FileEntry } from '../../api/endpoints';
import { ListHead } from './ListHead';

export function EntryListEditor({
  title,
  description,
  entries,
  readOnly,
  onAdd,
  onUpdate,
  onRemove,
  field = 'path',
  fieldLabel = 'Caminho no servidor',
}: {
  title: string;
  description: string;
  field?: 'path' | 'url';
  fieldLabel?: string;
  entries: FileEntry[];
  readOnly?: boolean;
  onAdd: (e: FileEntry) => Promise<boolean>;
  onUpdate: (e: FileEntry) => Promise<boolean>;
  onRemove: (e: FileEntry) => Promise<boolean>;
}) {
  const [editing, setEditing] = useState<{ entry: FileEntry; isNew: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const nextId = () => {
    const nums = entries.map((e) => Number(e.id)).filter(Number.isFinite);
    return String(nums.length ? Math.max(...nums) + 1 : entries.length + 1);
  };
  const valueOf = (e: FileEntry) => String(e[field] ?? '');
  const valid = editing && editing.entry.id.trim() && editing.entry.name.trim() && valueOf(editing.entry).trim();

  return (
    <Paper withBorder radius="md" p="md">
      <Stack gap="sm">
        <Group justify="space-between">
          <ListHead title={title} count={entries.length} description={description} />
          {!readOnly && (
            <Button
              size="xs"
              variant="light"
              leftSection={<IconPlus size={14} />}
              onClick={() => setEditing({ entry: { id: nextId(), name: '', path: '', [field]: '' }, isNew: true })}
            >
              Adicionar
            </Button>
          )}
        </Group>
        {entries.length === 0 ? (
          <Text size="sm" c="dimmed" fs="italic">
            Nenhum item cadastrado.
          </Text>
        ) : (
          <Table.ScrollContainer minWidth={420}>
            <Table fz="sm" verticalSpacing={4}>
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Id</Table.Th>
                  <Table.Th>Nome</Table.Th>
                  <Table.Th>{field === 'url' ? 'Endereço' : 'Caminho'}</Table.Th>
                  <Table.Th />
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {entries.map((e) => (
                  <Table.Tr key={e.id}>
                    <Table.Td ff="monospace">{e.id}</Table.Td>
                    <Table.Td>{e.name}</Table.Td>
                    <Table.Td ff="monospace" style={{ wordBreak: 'break-all' }}>
                      {valueOf(e)}
                    </Table.Td>
                    <Table.Td>
                      {!readOnly && (
                        <RowActions
                          editLabel={`Editar ${e.name}`}
                          onEdit={() => setEditing({ entry: { ...e }, isNew: false })}
                          removeLabel={`Remover ${e.name}`}
                          ask={{ title: 'Remover item', message: `Remover “${e.name}”?`, confirm: 'Remover' }}
                          onRemove={() => onRemove(e)}
                        />
                      )}
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
        )}
      </Stack>
      <Modal opened={editing !== null} onClose={() => setEditing(null)} title={editing?.isNew ? `Novo item · ${title}` : `Editar · ${title}`} centered>
        {editing && (
          <Stack>
            <TextInput
              label="Id"
              value={editing.entry.id}
              disabled={!editing.isNew}
              onChange={(ev) => setEditing({ ...editing, entry: { ...editing.entry, id: ev.currentTarget.value } })}
            />
            <TextInput
              label="Nome"
              value={editing.entry.name}
              data-autofocus
              onChange={(ev) => setEditing({ ...editing, entry: { ...editing.entry, name: ev.currentTarget.value } })}
            />
            <TextInput
              label={fieldLabel}
              value={valueOf(editing.entry)}
              classNames={{ input: 'bv-mono' }}
              onChange={(ev) => setEditing({ ...editing, entry: { ...editing.entry, [field]: ev.currentTarget.value } })}
            />
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setEditing(null)}>
                Cancelar
              </Button>
              <Button
                disabled={!valid}
                loading={busy}
                onClick={async () => {
                  setBusy(true);
                  const entry = { ...editing.entry, id: editing.entry.id.trim(), name: editing.entry.name.trim(), [field]: valueOf(editing.entry).trim() };
                  const ok = editing.isNew ? await onAdd(entry) : await onUpdate(entry);
                  setBusy(false);
                  if (ok) setEditing(null);
                }}
              >
                Salvar
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>
    </Paper>
  );
}

export { errorText };
