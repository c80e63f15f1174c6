import { Card, Checkbox, Group, Stack, Text } from '@mantine/core';
import type { SharedEntry } from '../../api/endpoints';
import { formatBytes } from '../../components/ui';
import { EntryActions } from './EntryActions';
import { EntryName } from './EntryName';
import { formatModTime, type EntryHandlers, type Selection } from './filesModel';

/** The listing on a phone: one card per entry, every control a finger wide. */
export function FolderCards({ entries, handlers, selection }: { entries: SharedEntry[]; handlers: EntryHandlers; selection: Selection }) {
  const { selected, setSelected } = selection;
  return (
    <Stack gap="xs" data-testid="shared-cards">
      {entries.map((e) => (
        <Card key={e.name} padding="xs" withBorder data-entry={e.name}>
          <Group wrap="nowrap" gap="xs" align="center">
            {!e.isDir && (
              // The label around the box makes the whole 40-pixel square tick it.
              <label style={{ width: 40, height: 40, display: 'flex', alignItems: 'center', justifyContent: 'center', flex: 'none', cursor: 'pointer' }}>
                <Checkbox
                  aria-label={`Selecionar ${e.name}`}
                  checked={selected.includes(e.name)}
                  onChange={(ev) => setSelected(ev.currentTarget.checked ? [...selected, e.name] : selected.filter((n) => n !== e.name))}
                />
              </label>
            )}
            <Stack gap={0} style={{ flex: 1, minWidth: 0 }}>
              <EntryName entry={e} onOpen={() => handlers.open(e)} />
              <Text size="xs" c="dimmed">
                {e.isDir ? 'Pasta' : formatBytes(e.size)} · {formatModTime(e.modTime)}
              </Text>
            </Stack>
            <EntryActions entry={e} handlers={handlers} />
          </Group>
        </Card>
      ))}
    </Stack>
  );
}
