import { Suspense, useEffect } from 'react';
import { AppShell, Badge, Burger, Center, Divider, Group, Loader, NavLink, ScrollArea, Stack, Text } from '@mantine/core';
import { useDisclosure } from '@mantine/hooks';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { type Session } from '../api';
import { navigate, useHashPath, useIsAdmin } from '../hooks';
import { DEFAULT_PATH, SECTIONS } from '../sections';
import NotFound from '../pages/NotFound';
import PageBoundary from '../components/PageBoundary';
import AlertsBell from '../components/AlertsBell';
import logo from '../assets/logo.svg';
import { ColorSchemeToggle } from './ColorSchemeToggle';
import { ConnectionDot } from './ConnectionDot';
import { ServerVersion } from './ServerVersion';
import { UpdateServerButton } from './UpdateServerButton';
import { UserMenu } from './UserMenu';
import { keys } from '../api/keys';

export default function Shell({ session }: { session: Session }) {
  const [opened, { toggle, close }] = useDisclosure(false);
  const path = useHashPath();
  const isAdmin = useIsAdmin();
  const sections = SECTIONS.filter((s) => !s.adminOnly || isAdmin !== false);
  const current = sections.find((s) => path === s.path || path.startsWith(s.path + '/'));
  const qc = useQueryClient();
  const unread = useQuery({ queryKey: keys.forumUnread(), queryFn: () => 0, staleTime: Infinity, enabled: false, initialData: 0 }).data;
  useEffect(() => {
    if (current?.path === '/forum') qc.setQueryData(keys.forumUnread(), 0);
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
        <a
          href="#conteudo"
          className="bv-skip-link"
          onClick={(e) => {
            // The hash holds the section; move focus without touching it.
            e.preventDefault();
            document.getElementById('conteudo')?.focus();
          }}
        >
          Ir para o conteúdo
        </a>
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
        {/* The sections outgrow a short window: they scroll, the version stays below. */}
        <AppShell.Section grow component={ScrollArea} type="auto">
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
                aria-current={s === current ? 'page' : undefined}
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
          <UpdateServerButton />
        </AppShell.Section>
      </AppShell.Navbar>

      <AppShell.Main className="bv-page" id="conteudo" tabIndex={-1} aria-label={current?.label}>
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
