import { useState, type ReactNode } from 'react';
import { ActionIcon, Autocomplete, Button, Group, Paper, Stack, Text, Tooltip } from '@mantine/core';
import { IconPlus, IconTrash } from '../../components/icons';
import { SortableList } from '../../components/SortableList';
import { confirm } from '../../components/ui';
import { ListHead } from './ListHead';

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
