import { useMemo, useState, type ReactNode } from 'react';
import {
  ActionIcon,
  Alert,
  Badge,
  Button,
  Card,
  Group,
  Paper,
  SimpleGrid,
  Skeleton,
  Stack,
  Text,
  TextInput,
  ThemeIcon,
  Title,
  Tooltip,
} from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getTopologies, strings, type Topology } from '../api';
import { IconActivity, IconAlert, IconFile, IconInbox, IconLayers, IconRefresh, IconSearch, IconServer } from '../components/icons';

const MAX_BADGES = 10;

interface TopologyView {
  id: string;
  name: string;
  environments: string[];
  services: string[];
  iniFiles: string[];
}

function toView(t: Topology): TopologyView {
  const id = typeof t.id === 'string' ? t.id : String(t.id ?? '');
  return {
    id,
    name: typeof t.name === 'string' && t.name.trim() ? t.name : id || 'Sem nome',
    environments: strings(t.environments),
    services: strings(t.services),
    iniFiles: strings(t.path_to_ini),
  };
}

function plural(n: number, one: string, many: string) {
  return `${n} ${n === 1 ? one : many}`;
}

function BadgeList({ items, empty, render }: { items: string[]; empty: string; render: (s: string) => ReactNode }) {
  if (!items.length) {
    return (
      <Text size="sm" c="dimmed" fs="italic">
        {empty}
      </Text>
    );
  }
  const shown = items.slice(0, MAX_BADGES);
  const rest = items.slice(MAX_BADGES);
  return (
    <Group gap={6}>
      {shown.map(render)}
      {rest.length > 0 && (
        <Tooltip label={rest.join(', ')} multiline maw={320}>
          <Badge variant="default" radius="sm" tt="none">
            +{rest.length}
          </Badge>
        </Tooltip>
      )}
    </Group>
  );
}

function CardSection({ icon, label, count, children }: { icon: ReactNode; label: string; count: number; children: ReactNode }) {
  return (
    <Stack gap={6}>
      <Group gap={6} c="dimmed">
        {icon}
        <Text size="xs" fw={600} className="bv-section-label">
          {label}
        </Text>
        <Text size="xs">({count})</Text>
      </Group>
      {children}
    </Stack>
  );
}

function ServiceBadge({ service }: { service: string }) {
  // "name@host" runs on another host.
  const at = service.lastIndexOf('@');
  const name = at > 0 ? service.slice(0, at) : service;
  const host = at > 0 ? service.slice(at + 1) : '';
  return (
    <Badge variant="light" color="teal" radius="sm" tt="none" fw={500} title={host ? `${name} em ${host}` : name}>
      {name}
      {host && <span style={{ opacity: 0.65 }}> @{host}</span>}
    </Badge>
  );
}

function TopologyCard({ t }: { t: TopologyView }) {
  return (
    <Card className="bv-card" padding="lg" shadow="xs">
      <Stack gap="md" style={{ flex: 1 }}>
        <Group gap="sm" wrap="nowrap" align="flex-start">
          <ThemeIcon variant="light" size={42} radius="md">
            <IconServer size={22} />
          </ThemeIcon>
          <div style={{ minWidth: 0, flex: 1 }}>
            <Text fw={600} size="lg" truncate title={t.name}>
              {t.name}
            </Text>
            <Text size="xs" c="dimmed" ff="monospace" truncate title={t.id}>
              {t.id}
            </Text>
          </div>
        </Group>

        <CardSection icon={<IconLayers size={14} />} label="Ambientes" count={t.environments.length}>
          <BadgeList
            items={t.environments}
            empty="Nenhum ambiente"
            render={(e) => (
              <Badge key={e} variant="light" radius="sm" tt="none" fw={500}>
                {e}
              </Badge>
            )}
          />
        </CardSection>

        <CardSection icon={<IconActivity size={14} />} label="Serviços" count={t.services.length}>
          <BadgeList items={t.services} empty="Nenhum serviço" render={(s) => <ServiceBadge key={s} service={s} />} />
        </CardSection>
      </Stack>

      <Card.Section withBorder inheritPadding py="xs" mt="md">
        <Tooltip label={t.iniFiles.join('\n') || 'Nenhum arquivo INI'} multiline maw={420} style={{ whiteSpace: 'pre-line' }}>
          <Group gap={6} c="dimmed" style={{ width: 'fit-content' }}>
            <IconFile size={14} />
            <Text size="xs">{plural(t.iniFiles.length, 'arquivo INI', 'arquivos INI')}</Text>
          </Group>
        </Tooltip>
      </Card.Section>
    </Card>
  );
}

function LoadingCards() {
  return (
    <SimpleGrid cols={{ base: 1, md: 2, xl: 3 }} spacing="lg">
      {[0, 1, 2].map((i) => (
        <Card key={i} padding="lg">
          <Group gap="sm" mb="lg">
            <Skeleton height={42} width={42} radius="md" />
            <Stack gap={6} style={{ flex: 1 }}>
              <Skeleton height={14} width="60%" />
              <Skeleton height={10} width="40%" />
            </Stack>
          </Group>
          <Skeleton height={10} width="30%" mb={8} />
          <Skeleton height={20} width="70%" mb="md" />
          <Skeleton height={10} width="30%" mb={8} />
          <Skeleton height={20} width="85%" />
        </Card>
      ))}
    </SimpleGrid>
  );
}

function EmptyState({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Paper withBorder radius="md" p="xl">
      <Stack align="center" gap="xs" py="xl">
        <ThemeIcon variant="light" color="gray" size={56} radius="xl">
          <IconInbox size={28} />
        </ThemeIcon>
        <Text fw={600} size="lg" ta="center">
          {title}
        </Text>
        <Text c="dimmed" size="sm" ta="center" maw={420}>
          {children}
        </Text>
      </Stack>
    </Paper>
  );
}

function matches(t: TopologyView, q: string) {
  return [t.name, t.id, ...t.environments, ...t.services].some((s) => s.toLowerCase().includes(q));
}

export default function TopologiesPage() {
  const query = useQuery({ queryKey: ['configs'], queryFn: ({ signal }) => getTopologies(signal) });
  const [search, setSearch] = useState('');
  const topologies = useMemo(() => (query.data ?? []).map(toView), [query.data]);
  const q = search.trim().toLowerCase();
  const shown = q ? topologies.filter((t) => matches(t, q)) : topologies;

  let body: ReactNode;
  if (query.isPending) {
    body = <LoadingCards />;
  } else if (query.isError && !query.data) {
    body = (
      <Alert color="red" variant="light" icon={<IconAlert />} title="Não foi possível carregar as topologias">
        <Stack gap="sm" align="flex-start">
          <Text size="sm">{query.error.message}</Text>
          <Button size="xs" variant="light" color="red" onClick={() => query.refetch()} loading={query.isFetching}>
            Tentar novamente
          </Button>
        </Stack>
      </Alert>
    );
  } else if (!topologies.length) {
    body = (
      <EmptyState title="Nenhuma topologia cadastrada">
        Quando um administrador cadastrar topologias neste servidor, elas aparecerão aqui com seus ambientes e serviços.
      </EmptyState>
    );
  } else if (!shown.length) {
    body = <EmptyState title="Nenhuma topologia encontrada">Nada corresponde a “{search.trim()}”. Tente outro termo.</EmptyState>;
  } else {
    body = (
      <SimpleGrid cols={{ base: 1, md: 2, xl: 3 }} spacing="lg">
        {shown.map((t, i) => (
          <TopologyCard key={t.id || i} t={t} />
        ))}
      </SimpleGrid>
    );
  }

  return (
    <Stack gap="lg">
      <Group justify="space-between" align="flex-end" gap="md">
        <div>
          <Group gap="sm" align="center">
            <Title order={2}>Topologias</Title>
            {query.data && (
              <Badge variant="light" color="gray" size="lg" radius="sm">
                {topologies.length}
              </Badge>
            )}
          </Group>
          <Text c="dimmed" size="sm" mt={4}>
            Instalações Protheus gerenciadas por este servidor.
          </Text>
        </div>
        <Group gap="xs" wrap="nowrap" style={{ flex: '1 1 280px', maxWidth: 420 }}>
          <TextInput
            style={{ flex: 1 }}
            placeholder="Buscar por nome, ambiente ou serviço"
            aria-label="Buscar topologias"
            leftSection={<IconSearch size={16} />}
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
          />
          <Tooltip label="Atualizar">
            <ActionIcon
              variant="default"
              size={36}
              aria-label="Atualizar lista"
              onClick={() => query.refetch()}
              loading={query.isFetching}
            >
              <IconRefresh />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Group>

      {query.isError && query.data && (
        <Alert color="yellow" variant="light" icon={<IconAlert />}>
          Não foi possível atualizar a lista: {query.error.message}
        </Alert>
      )}

      {body}
    </Stack>
  );
}
