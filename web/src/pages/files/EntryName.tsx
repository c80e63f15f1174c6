import { Group, Text, UnstyledButton } from '@mantine/core';
import type { SharedEntry } from '../../api/endpoints';
import { IconFile, IconFolder } from '../../components/icons';

/** Icon and name; a folder's name opens it. */
export function EntryName({ entry, onOpen }: { entry: SharedEntry; onOpen: () => void }) {
  const content = (
    <Group gap="xs" wrap="nowrap">
      {entry.isDir ? (
        <IconFolder size={18} style={{ color: 'var(--mantine-color-yellow-7)', flex: 'none' }} aria-hidden={false} aria-label="Pasta" role="img" />
      ) : (
        <IconFile size={18} style={{ color: 'var(--mantine-color-dimmed)', flex: 'none' }} aria-hidden={false} aria-label="Arquivo" role="img" />
      )}
      <Text size="sm" fw={entry.isDir ? 600 : undefined} style={{ wordBreak: 'break-all' }}>
        {entry.name}
      </Text>
    </Group>
  );
  if (!entry.isDir) return content;
  return (
    <UnstyledButton onClick={onOpen} aria-label={`Abrir a pasta ${entry.name}`} style={{ minHeight: 40, display: 'flex', alignItems: 'center' }}>
      {content}
    </UnstyledButton>
  );
}
