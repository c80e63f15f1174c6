import { Suspense, lazy, useEffect, useState } from 'react';
import {
  ActionIcon,
  AppShell,
  Avatar,
  Badge,
  Box,
  Burger,
  Center,
  Divider,
  Group,
  Indicator,
  Loader,
  Menu,
  NavLink,
  Stack,
  Text,
  Tooltip,
  UnstyledButton,
  useComputedColorScheme,
  useMantineColorScheme,
} from '@mantine/core';
import { useDisclosure } from '@mantine/hooks';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { api, getVersion, type Session } from './api';
import { IconChevronDown, IconLogout, IconMoon, IconSun, IconUser } from './components/icons';
import { navigate, useHashPath, useIsAdmin } from './hooks';
import { useConnectionState } from './realtime';
import { DEFAULT_PATH, SECTIONS } from './sections';
import NotFound from './pages/NotFound';
import PageBoundary from './components/PageBoundary';
import AlertsBell from './components/AlertsBell';
import logo from './assets/logo.svg';

function initials(name: string) {
  const parts = name.split(/[\s._-]+/).filter(Boolean);
  return ((parts[0]?.[0] ?? '?') + (parts[1]?.[0] ?? '')).toUpperCase();
}

function formatBuild(build: string) {
  const d = new Date(build);
  return Number.isNaN(d.getTime())
    ? build
    : d.toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
}

function ServerVersion() {
  const { data, isError } = useQuery({ queryKey: ['version'], queryFn: ({ signal }) => getVersion(signal), staleTime: Infinity });
  if (isError) return <Text size="xs" c="dimmed">Versão do servidor indisponível</Text>;
  if (!data) return <Text size="xs" c="dimmed">Consultando versão…</Text>;
  return (
    <Tooltip label={`Build ${formatBuild(data.build)}`}>
      <Text size="xs" c="dimmed">
        Servidor Brimvale v{data.version}
      </Text>
    </Tooltip>
  );
}

function ConnectionDot() {
  const state = useConnectionState();
  const label =
    state === 'connected'
      ? 'Tempo real conectado'
      : state === 'connecting'
        ? 'Conectando ao tempo real…'
        : 'Tempo real desconectado: os estados podem estar desatualizados';
  const color = state === 'connected' ? 'teal' : state === 'connecting' ? 'yellow' : 'red';
  return (
    <Tooltip label={label}>
      <Box aria-label={label} role="status" data-state={state} px={6} py={8}>
        <Indicator color={color} size={10} processing={state === 'connecting'} position="middle-center">
          <Box w={10} h={10} />
        </Indicator>
      </Box>
    </Tooltip>
  );
}

function ColorSchemeToggle() {
  const { setColorScheme } = useMantineColorScheme();
  const computed = useComputedColorScheme('light', { getInitialValueInEffect: true });
  const dark = computed === 'dark';
  const label = dark ? 'Usar tema claro' : 'Usar tema escuro';
  return (
    <Tooltip label={label}>
      <ActionIcon variant="default" size="lg" aria-label={label} onClick={() => setColorScheme(dark ? 'light' : 'dark')}>
        {dark ? <IconSun /> : <IconMoon />}
      </ActionIcon>
    </Tooltip>
  );
}

const AccountModal = lazy(() => import('./components/AccountModal'));

function UserMenu({ session }: { session: Session }) {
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

export default function Shell({ session }: { session: Session }) {
  const [opened, { toggle, close }] = useDisclosure(false);
  const path = useHashPath();
  const isAdmin = useIsAdmin();
  const sections = SECTIONS.filter((s) => !s.adminOnly || isAdmin !== false);
  const current = sections.find((s) => path === s.path || path.startsWith(s.path + '/'));
  const qc = useQueryClient();
  const unread = useQuery({ queryKey: ['forum-unread'], queryFn: () => 0, staleTime: Infinity, enabled: false, initialData: 0 }).data;
  useEffect(() => {
    if (current?.path === '/forum') qc.setQueryData(['forum-unread'], 0);
  }, [current, unread, qc]);

  useEffect(() => {
    if (path === '/') navigate(DEFAULT_PATH);
  }, [path]);

  useEffect(() => {
    document.title = current ? `${current.label} · Brimvale` : 'Brimvale';
  }, [current]);

  const Page = current?.component;

  return (
    <AppShell
      header={{ height: 60 }}
      navbar={{ width: 260, breakpoint: 'sm', collapsed: { mobile: !opened } }}
      padding={{ base: 'sm', sm: 'lg' }}
    >
      <AppShell.Header>
        <Group h="100%" px="md" justify="space-between" wrap="nowrap">
          <Group gap="sm" wrap="nowrap" style={{ minWidth: 0 }}>
            <Burger opened={opened} onClick={toggle} hiddenFrom="sm" size="sm" aria-label="Abrir menu" />
            <img src={logo} width={32} height={32} alt="" />
            <Text fw={700} size="lg">
              Brimvale
            </Text>
            {session.tenantName && (
              <>
                <Divider orientation="vertical" visibleFrom="xs" style={{ height: 22, alignSelf: 'center' }} />
                <Text c="dimmed" size="sm" truncate visibleFrom="xs" title={session.tenantName}>
                  {session.tenantName}
                </Text>
              </>
            )}
          </Group>
          <Group gap="xs" wrap="nowrap">
            <ConnectionDot />
            <AlertsBell />
            <ColorSchemeToggle />
            <UserMenu session={session} />
          </Group>
        </Group>
      </AppShell.Header>

      <AppShell.Navbar p="sm">
        <AppShell.Section grow>
          <Stack gap={4}>
            {sections.map((s) => (
              <NavLink
                key={s.path}
                href={'#' + s.path}
                label={s.label}
                description={s.description}
                leftSection={<s.icon size={20} />}
                rightSection={
                  s.path === '/forum' && unread > 0 && current?.path !== '/forum' ? (
                    <Badge size="sm" circle color="red">
                      {unread > 9 ? '9+' : unread}
                    </Badge>
                  ) : undefined
                }
                active={s === current}
                variant="light"
                onClick={close}
                style={{ borderRadius: 'var(--mantine-radius-md)' }}
              />
            ))}
          </Stack>
        </AppShell.Section>
        <AppShell.Section>
          <Divider mb="sm" />
          {session.tenantName && (
            <Text size="xs" fw={500} hiddenFrom="xs" truncate>
              {session.tenantName}
            </Text>
          )}
          <ServerVersion />
        </AppShell.Section>
      </AppShell.Navbar>

      <AppShell.Main className="bv-page">
        <Suspense
          fallback={
            <Center py={80}>
              <Loader />
            </Center>
          }
        >
          <PageBoundary resetKey={path}>{Page ? <Page /> : path === '/' ? null : <NotFound />}</PageBoundary>
        </Suspense>
      </AppShell.Main>
    </AppShell>
  );
}
