import { Suspense, lazy, useState } from 'react';
import { Avatar, Box, Group, Menu, Text, UnstyledButton } from '@mantine/core';
import { api, type Session } from '../api';
import { IconChevronDown, IconLogout, IconUser } from '../components/icons';

function initials(name: string) {
  const parts = name.split(/[\s._-]+/).filter(Boolean);
  return ((parts[0]?.[0] ?? '?') + (parts[1]?.[0] ?? '')).toUpperCase();
}

const AccountModal = lazy(() => import('../components/AccountModal'));

export function UserMenu({ session }: { session: Session }) {
  const user = session.username || 'usuário';
  const [account, setAccount] = useState(false);
  return (
    <>
    {account && (
      <Suspense fallback={null}>
        <AccountModal opened={account} onClose={() => setAccount(false)} />
      </Suspense>
    )}
    <Menu position="bottom-end" width={240} shadow="md">
      <Menu.Target>
        <UnstyledButton className="bv-user-button" aria-label="Menu do usuário">
          <Group gap={8} wrap="nowrap">
            <Avatar color="brand" radius="xl" size={32}>
              {initials(user)}
            </Avatar>
            <Box visibleFrom="sm" maw={160}>
              <Text size="sm" fw={500} truncate>
                {user}
              </Text>
            </Box>
            <IconChevronDown size={14} />
          </Group>
        </UnstyledButton>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Label>Conectado como</Menu.Label>
        <Box px="sm" pb="xs">
          <Text size="sm" fw={600} truncate>
            {user}
          </Text>
          {session.tenantName && (
            <Text size="xs" c="dimmed" truncate>
              {session.tenantName}
              {session.tenantCode ? ` · ${session.tenantCode}` : ''}
            </Text>
          )}
        </Box>
        <Menu.Divider />
        <Menu.Item leftSection={<IconUser size={16} />} onClick={() => setAccount(true)}>
          Minha conta
        </Menu.Item>
        <Menu.Item color="red" leftSection={<IconLogout size={16} />} onClick={() => api.logout()}>
          Sair
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
    </>
  );
}
