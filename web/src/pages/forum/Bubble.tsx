import { Avatar, Group, Paper, Text } from '@mantine/core';
import { type ForumMessage } from '../../api/endpoints';

export function Bubble({ m, mine, showName }: { m: ForumMessage; mine: boolean; showName: boolean }) {
  const name = m.user_name || m.user_id || 'Anônimo';
  return (
    <Group gap="xs" align="flex-end" justify={mine ? 'flex-end' : 'flex-start'} wrap="nowrap" data-forum-message>
      {!mine && (
        <Avatar size={30} radius="xl" color="brand" style={{ visibility: showName ? 'visible' : 'hidden' }}>
          {name.slice(0, 2).toUpperCase()}
        </Avatar>
      )}
      <Paper
        radius="lg"
        px="sm"
        py={6}
        maw="75%"
        bg={mine ? 'var(--mantine-color-brand-filled)' : 'var(--mantine-color-default-hover)'}
        c={mine ? 'white' : undefined}
      >
        {showName && !mine && (
          <Text size="xs" fw={700}>
            {name}
          </Text>
        )}
        <Text size="sm" style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
          {m.content}
        </Text>
        <Text size="10px" ta="right" opacity={0.7}>
          {m.date?.split('-').reverse().join('/')} {m.time?.slice(0, 5)}
        </Text>
      </Paper>
    </Group>
  );
}
