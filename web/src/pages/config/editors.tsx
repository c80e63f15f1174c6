import { useState, type ReactNode } from 'react';
import {
  ActionIcon,
  Autocomplete,
  Badge,
  Button,
  Group,
  Modal,
  Paper,
  Stack,
  Table,
  Text,
  TextInput,
  Tooltip,
} from '@mantine/core';
import { IconPlus, IconTrash } from '../../components/icons';
import { SortableList } from '../../components/SortableList';
import { RowActions, confirm, errorText } from '../../components/ui';
import type { FileEntry } from '../../api/endpoints';

/** Runs an edit, reporting the server's message or error. */
export type Runner = (label: string, fn: () => Promise<unknown>) => Promise<boolean>;

function ListHead({ title, count, description }: { title: string; count: number; description?: ReactNode }) {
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

export function StringListEditor({
  title,
  description,
  items,
  placeholder,
  suggestions,
  readOnly,
  onAdd,
  onRemove,
  onReorder,
  render,
  extra,
}: {
  title: string;
  description?: ReactNode;
  items: string[];
  placeholder: string;
  suggestions?: string[];
  readOnly?: boolean;
  onAdd: (value: string) => Promise<boolean>;
  onRemove: (value: string, index: number) => Promise<boolean>;
  onReorder?: (next: string[]) => void;
  render?: (value: string) => ReactNode;
  extra?: ReactNode;
}) {
  const [value, setValue] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const v = value.trim();

  async function add() {
    if (!v) return;
    if (items.includes(v)) {
      setError(`${v} já está na lista`);
      return;
    }
    setBusy(true);
    const ok = await onAdd(v);
    setBusy(false);
    if (ok) setValue('');
  }

  const row = (item: string, index: number) => (
    <Group gap="xs" wrap="nowrap" justify="space-between">
      <Text size="sm" ff="monospace" style={{ wordBreak: 'break-all' }}>
        {render ? render(item) : item}
      </Text>
      {!readOnly && (
        <Tooltip label="Remover">
          <ActionIcon
            variant="subtle"
            color="red"
            aria-label={`Remover ${item}`}
            onClick={async () => {
              const ok = await confirm({
                title: 'Remover da lista',
                message: `Remover “${item}” de ${title.toLowerCase()}?`,
                confirm: 'Remover',
                danger: true,
              });
              if (ok) await onRemove(item, index);
            }}
          >
            <IconTrash size={16} />
          </ActionIcon>
        </Tooltip>
      )}
    </Group>
  );

  return (
    <Paper withBorder radius="md" p="md">
      <Stack gap="sm">
        <ListHead title={title} count={items.length} description={description} />
        {items.length === 0 ? (
          <Text size="sm" c="dimmed" fs="italic">
            Lista vazia.{readOnly ? '' : ' Adicione o primeiro item abaixo.'}
          </Text>
        ) : onReorder && !readOnly ? (
          <SortableList items={items} getKey={(s) => s} label={(s) => s} onReorder={onReorder} render={row} />
        ) : (
          <Stack gap={6}>
            {items.map((item, i) => (
              <Paper key={item + i} withBorder radius="md" px="sm" py={6}>
                {row(item, i)}
              </Paper>
            ))}
          </Stack>
        )}
        {!readOnly && (
          <Group gap="xs" align="flex-start" wrap="nowrap">
            <Autocomplete
              style={{ flex: 1 }}
              placeholder={placeholder}
              aria-label={`Adicionar em ${title}`}
              data={(suggestions ?? []).filter((s) => !items.includes(s))}
              value={value}
              onChange={(s) => {
                setValue(s);
                setError(null);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') add();
              }}
              error={error}
            />
            <Button leftSection={<IconPlus size={16} />} onClick={add} loading={busy} disabled={!v}>
              Adicionar
            </Button>
          </Group>
        )}
        {extra}
      </Stack>
    </Paper>
  );
}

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
