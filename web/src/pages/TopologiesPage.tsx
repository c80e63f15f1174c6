import { useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  ActionIcon,
  Alert,
  Anchor,
  Badge,
  Button,
  Card,
  Group,
  Loader,
  Menu,
  Modal,
  Skeleton,
  Stack,
  Table,
  Text,
  TextInput,
  ThemeIcon,
  Tooltip,
} from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { strings, type Topology } from '../api';
import {
  allAction,
  getExclusiveMode,
  getServices,
  serviceAction,
  setExclusiveMode,
  type AllResult,
  type ServiceAction,
} from '../api/endpoints';
import {
  IconActivity,
  IconAlert,
  IconBolt,
  IconChevronDown,
  IconCode,
  IconCpu,
  IconLayers,
  IconPlay,
  IconRefresh,
  IconSearch,
  IconServer,
  IconStop,
} from '../components/icons';
import { EmptyState, ErrorAlert, PageHeader, confirm, errorText, notifyError, notifyOk } from '../components/ui';
import { useIsAdmin, useTopologies, useVisibleTopologies } from '../hooks';
import { mergeServices, statusColor, statusKind, statusLabel, withStatus, type LiveService } from '../lib/monitor';
import { monitorAtKey, servicesKey, useConnectionState, type AlertItem } from '../realtime';

interface TopologyView {
  id: string;
  name: string;
  type: string;
  environments: string[];
  services: string[];
  alwaysOn: Set<string>;
  exclusive: Set<string>;
  links: { name: string; url: string }[];
}

function toView(t: Topology): TopologyView {
  const id = typeof t.id === 'string' ? t.id : String(t.id ?? '');
  return {
    id,
    name: typeof t.name === 'string' && t.name.trim() ? t.name : id || 'Sem nome',
    type: typeof t.topology_type === 'string' ? t.topology_type : '',
    environments: strings(t.environments),
    services: strings(t.services),
    alwaysOn: new Set(strings(t.services_always_on)),
    exclusive: new Set(strings(t.exclusive_mode_services)),
    links: (Array.isArray(t.links) ? t.links : [])
      .filter((l): l is { name?: unknown; url: string } => !!l && typeof l === 'object' && typeof (l as { url?: unknown }).url === 'string')
      // Only web addresses become links.
      .filter((l) => /^https?:\/\//i.test(l.url))
      .map((l) => ({ name: typeof l.name === 'string' && l.name ? l.name : l.url, url: l.url })),
  };
}

const TYPE_LABEL: Record<string, string> = {
  production: 'Produção',
  homologation: 'Homologação',
  development: 'Desenvolvimento',
  test: 'Teste',
};

function splitHost(service: string) {
  const at = service.lastIndexOf('@');
  return at > 0 ? { name: service.slice(0, at), host: service.slice(at + 1) } : { name: service, host: '' };
}

export function ago(ts: number | undefined, now: number) {
  if (!ts) return '';
  const s = Math.max(0, Math.round((now - ts) / 1000));
  if (s < 60) return `há ${s}s`;
  const m = Math.round(s / 60);
  if (m < 60) return `há ${m} min`;
  return `há ${Math.round(m / 60)} h`;
}

function useNow(periodMs: number) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(t);
  }, [periodMs]);
  return now;
}

export function StatusBadge({ status }: { status: string }) {
  const kind = statusKind(status);
  return (
    <Badge
      color={statusColor[kind]}
      variant={kind === 'running' ? 'filled' : 'light'}
      radius="sm"
      tt="none"
      leftSection={kind === 'pending' ? <Loader size={10} color="currentColor" /> : undefined}
      data-status={status}
      style={{ minWidth: 104 }}
    >
      {statusLabel(status)}
    </Badge>
  );
}

const ACTION_TEXT: Record<ServiceAction, { verb: string; pending: string; all: string }> = {
  start: { verb: 'Iniciar', pending: 'StartPending', all: 'Iniciar todos' },
  stop: { verb: 'Parar', pending: 'StopPending', all: 'Parar todos' },
  restart: { verb: 'Reiniciar', pending: 'StopPending', all: 'Reiniciar todos' },
};

interface ResultsState {
  title: string;
  running: boolean;
  startedAt?: number;
  results?: AllResult[];
  sections?: { label: string; results: AllResult[] }[];
  message?: string;
  error?: unknown;
}

function ResultsTable({ results }: { results: AllResult[] }) {
  if (!results.length) return <Text size="sm" c="dimmed">Nenhum serviço foi acionado.</Text>;
  const restart = results.some((r) => r.stop_message !== undefined || r.start_message !== undefined);
  return (
    <Table.ScrollContainer minWidth={420}>
      <Table striped withTableBorder fz="sm">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Serviço</Table.Th>
            <Table.Th>Resultado</Table.Th>
            <Table.Th>{restart ? 'Parada / início' : 'Mensagem'}</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {results.map((r, i) => (
            <Table.Tr key={r.service + i}>
              <Table.Td ff="monospace">{r.service}</Table.Td>
              <Table.Td>
                <Badge color={r.success ? 'teal' : 'red'} variant="light" tt="none">
                  {r.success ? 'Sucesso' : 'Falhou'}
                </Badge>
              </Table.Td>
              <Table.Td style={{ whiteSpace: 'pre-wrap' }}>
                {restart ? [r.stop_message, r.start_message].filter(Boolean).join(' / ') : r.message}
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Table.ScrollContainer>
  );
}

function ServiceRow({
  t,
  service,
  live,
  now,
  onAction,
  busy,
}: {
  t: TopologyView;
  service: string;
  live: LiveService | undefined;
  now: number;
  onAction: (a: ServiceAction, s: string) => void;
  busy: boolean;
}) {
  const { name, host } = splitHost(service);
  const status = live?.Status ?? '';
  const kind = statusKind(status);
  return (
    <div className="bv-svc" data-service={service}>
      <div className="bv-svc-status">{live ? <StatusBadge status={status} /> : <Skeleton height={20} width={104} radius="sm" />}</div>
      <div className="bv-svc-name">
        <Text size="sm" fw={500} ff="monospace">
          {name}
          {host && (
            <Text span c="dimmed" size="sm">
              {' '}
              @{host}
            </Text>
          )}
        </Text>
        <Group gap={4} mt={2}>
          {live?.DisplayName && live.DisplayName !== service && (
            <Text size="xs" c="dimmed" mr={4}>
              {live.DisplayName}
            </Text>
          )}
          {t.alwaysOn.has(service) && (
            <Tooltip label="Reiniciado automaticamente pelo monitor quando parar">
              <Badge size="xs" variant="outline" color="teal" tt="none">
                sempre ativo
              </Badge>
            </Tooltip>
          )}
          {t.exclusive.has(service) && (
            <Tooltip label="Permanece ativo no modo exclusivo">
              <Badge size="xs" variant="outline" color="grape" tt="none">
                modo exclusivo
              </Badge>
            </Tooltip>
          )}
        </Group>
      </div>
      <div className="bv-svc-since">
        <Text size="xs" c="dimmed">
          {live?.since ? `mudou ${ago(live.since, now)}` : ''}
        </Text>
      </div>
      <div className="bv-svc-actions">
        <Group gap={4} justify="flex-end" wrap="nowrap">
          <Tooltip label="Iniciar">
            <ActionIcon
              variant="light"
              color="teal"
              aria-label={`Iniciar ${service}`}
              disabled={busy || kind === 'running'}
              onClick={() => onAction('start', service)}
            >
              <IconPlay size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Parar">
            <ActionIcon
              variant="light"
              color="red"
              aria-label={`Parar ${service}`}
              disabled={busy || kind === 'stopped'}
              onClick={() => onAction('stop', service)}
            >
              <IconStop size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Reiniciar">
            <ActionIcon
              variant="light"
              aria-label={`Reiniciar ${service}`}
              disabled={busy}
              onClick={() => onAction('restart', service)}
            >
              <IconRefresh size={16} />
            </ActionIcon>
          </Tooltip>
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <ActionIcon variant="subtle" color="gray" aria-label={`Mais ações de ${service}`}>
                <IconChevronDown size={16} />
              </ActionIcon>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Item leftSection={<IconCode size={16} />} component="a" href={`#/ini?service=${encodeURIComponent(service)}&tenant=${encodeURIComponent(t.id)}`}>
                Abrir INI do serviço
              </Menu.Item>
              <Menu.Item leftSection={<IconCpu size={16} />} component="a" href={`#/servidor?service=${encodeURIComponent(name)}${host ? `&server=${encodeURIComponent(host)}` : ''}`}>
                Detalhes e portas
              </Menu.Item>
            </Menu.Dropdown>
          </Menu>
        </Group>
      </div>
    </div>
  );
}

function TopologyPanel({ t, onResults }: { t: TopologyView; onResults: (r: ResultsState | null) => void }) {
  const qc = useQueryClient();
  const now = useNow(10_000);
  const isAdmin = useIsAdmin();
  const connection = useConnectionState();
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const services = useQuery({
    queryKey: servicesKey(t.id),
    queryFn: async ({ signal }) => {
      const fresh = await getServices(t.id, signal);
      return mergeServices(qc.getQueryData<LiveService[]>(servicesKey(t.id)), fresh, Date.now()).list;
    },
    enabled: t.services.length > 0,
    // The monitor pushes states every pass; ask only while the channel is down.
    staleTime: Infinity,
    refetchInterval: connection === 'connected' ? false : 30_000,
  });
  const monitorAt = useQuery({ queryKey: monitorAtKey(t.id), queryFn: () => 0, staleTime: Infinity, enabled: false });
  const exclusive = useQuery({
    queryKey: ['exclusive', t.id],
    queryFn: ({ signal }) => getExclusiveMode(t.id, signal),
    enabled: t.services.length > 0,
  });
  const byName = useMemo(() => new Map((services.data ?? []).map((s) => [s.Name, s])), [services.data]);
  const running = (services.data ?? []).filter((s) => statusKind(s.Status) === 'running').length;
  const exclusiveOn = exclusive.data?.exclusive_mode === true;

  async function single(action: ServiceAction, service: string) {
    if (action !== 'start') {
      const ok = await confirm({
        title: `${ACTION_TEXT[action].verb} serviço`,
        message: (
          <Text size="sm">
            {action === 'stop' ? 'Parar' : 'Reiniciar'} <b>{service}</b> da topologia <b>{t.name}</b>? Usuários conectados a este
            serviço serão desconectados.
          </Text>
        ),
        confirm: ACTION_TEXT[action].verb,
        danger: true,
      });
      if (!ok) return;
    }
    setBusy((b) => new Set(b).add(service));
    qc.setQueryData<LiveService[]>(servicesKey(t.id), (l) =>
      withStatus(l, service, action === 'start' ? 'StartPending' : 'StopPending'),
    );
    try {
      const r = await serviceAction(action, service);
      notifyOk(r?.message ?? 'Comando concluído', `${ACTION_TEXT[action].verb}: ${service}`);
    } catch (e) {
      notifyError(e, `Não foi possível ${ACTION_TEXT[action].verb.toLowerCase()} ${service}`);
    } finally {
      setBusy((b) => {
        const n = new Set(b);
        n.delete(service);
        return n;
      });
      qc.invalidateQueries({ queryKey: servicesKey(t.id) });
    }
  }

  async function all(action: ServiceAction) {
    if (action !== 'start') {
      const ok = await confirm({
        title: `${ACTION_TEXT[action].all} os serviços`,
        message: (
          <Text size="sm">
            {action === 'stop' ? 'Parar' : 'Reiniciar'} todos os {t.services.length} serviços da topologia <b>{t.name}</b>? O
            ERP ficará indisponível {action === 'stop' ? 'até que sejam iniciados novamente' : 'durante o reinício'}.
          </Text>
        ),
        confirm: ACTION_TEXT[action].all,
        danger: true,
      });
      if (!ok) return;
    }
    const title = `${ACTION_TEXT[action].all} · ${t.name}`;
    onResults({ title, running: true, startedAt: Date.now() });
    try {
      const results = await allAction(action, t.id);
      onResults({
        title,
        running: false,
        results: results ?? [],
        message:
          action === 'restart'
            ? 'Serviços reiniciados.'
            : 'Comandos enviados. Os estados se atualizam aqui à medida que o monitor os confirma.',
      });
    } catch (e) {
      onResults({ title, running: false, error: e });
    } finally {
      qc.invalidateQueries({ queryKey: servicesKey(t.id) });
    }
  }

  async function toggleExclusive() {
    const on = !exclusiveOn;
    const ok = await confirm({
      title: on ? 'Ativar modo exclusivo' : 'Desativar modo exclusivo',
      message: on ? (
        <Text size="sm">
          Todos os serviços de <b>{t.name}</b> serão parados e só os serviços do modo exclusivo serão iniciados. O monitor deixa de
          vigiar a topologia enquanto o modo estiver ativo.
        </Text>
      ) : (
        <Text size="sm">
          Todos os serviços de <b>{t.name}</b> serão iniciados e os serviços do modo exclusivo serão parados.
        </Text>
      ),
      confirm: on ? 'Ativar' : 'Desativar',
      danger: true,
    });
    if (!ok) return;
    const title = `${on ? 'Ativar' : 'Desativar'} modo exclusivo · ${t.name}`;
    onResults({ title, running: true, startedAt: Date.now() });
    try {
      const r = await setExclusiveMode(t.id, on);
      onResults({
        title,
        running: false,
        message: r.message,
        sections: [
          { label: 'Serviços parados', results: r.stopped_services ?? [] },
          { label: 'Serviços iniciados', results: r.started_services ?? [] },
        ],
      });
    } catch (e) {
      onResults({ title, running: false, error: e });
    } finally {
      qc.invalidateQueries({ queryKey: ['exclusive', t.id] });
      qc.invalidateQueries({ queryKey: servicesKey(t.id) });
    }
  }

  return (
    <Card padding="md" shadow="xs" data-topology={t.id}>
      <Group justify="space-between" align="flex-start" gap="sm" mb="sm">
        <Group gap="sm" wrap="nowrap" style={{ minWidth: 0 }}>
          <ThemeIcon variant="light" size={42} radius="md">
            <IconServer size={22} />
          </ThemeIcon>
          <div style={{ minWidth: 0 }}>
            <Group gap={6}>
              <Text fw={600} size="lg" truncate>
                {t.name}
              </Text>
              {t.type && (
                <Badge variant="default" radius="sm" tt="none">
                  {TYPE_LABEL[t.type] ?? t.type}
                </Badge>
              )}
              {exclusiveOn && (
                <Badge color="grape" radius="sm" tt="none" leftSection={<IconBolt size={12} />}>
                  Modo exclusivo
                </Badge>
              )}
            </Group>
            <Text size="xs" c="dimmed" ff="monospace">
              {t.id}
            </Text>
          </div>
        </Group>
        <Group gap="xs">
          {services.data && (
            <Badge variant="light" color={running === services.data.length ? 'teal' : running ? 'yellow' : 'red'} size="lg" radius="sm" tt="none">
              {running}/{services.data.length} em execução
            </Badge>
          )}
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <Button variant="default" size="xs" rightSection={<IconChevronDown size={14} />} disabled={!t.services.length}>
                Ações
              </Button>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Label>Todos os serviços</Menu.Label>
              <Menu.Item leftSection={<IconPlay size={16} />} onClick={() => all('start')}>
                Iniciar todos
              </Menu.Item>
              <Menu.Item leftSection={<IconStop size={16} />} color="red" onClick={() => all('stop')}>
                Parar todos
              </Menu.Item>
              <Menu.Item leftSection={<IconRefresh size={16} />} onClick={() => all('restart')}>
                Reiniciar todos
              </Menu.Item>
              <Menu.Divider />
              <Menu.Item
                leftSection={<IconBolt size={16} />}
                color={exclusiveOn ? undefined : 'grape'}
                disabled={!t.exclusive.size || exclusive.isError}
                onClick={toggleExclusive}
              >
                {exclusiveOn ? 'Desativar modo exclusivo' : 'Ativar modo exclusivo'}
              </Menu.Item>
              {isAdmin && (
                <>
                  <Menu.Divider />
                  <Menu.Item component="a" href={`#/configuracao?id=${encodeURIComponent(t.id)}`}>
                    Editar cadastro
                  </Menu.Item>
                </>
              )}
            </Menu.Dropdown>
          </Menu>
        </Group>
      </Group>

      {t.environments.length > 0 && (
        <Group gap={6} mb="sm">
          <Group gap={4} c="dimmed">
            <IconLayers size={14} />
            <Text size="xs" fw={600} className="bv-section-label">
              Ambientes
            </Text>
          </Group>
          {t.environments.map((e) => (
            <Badge key={e} variant="light" radius="sm" tt="none" fw={500} component="a" href={`#/ambientes?tenant=${encodeURIComponent(t.id)}&env=${encodeURIComponent(e)}`} style={{ cursor: 'pointer' }}>
              {e}
            </Badge>
          ))}
        </Group>
      )}

      {t.links.length > 0 && (
        <Group gap="sm" mb="sm">
          {t.links.map((l) => (
            <Anchor key={l.url} href={l.url} target="_blank" rel="noopener noreferrer" size="sm">
              {l.name} ↗
            </Anchor>
          ))}
        </Group>
      )}

      {!t.services.length ? (
        <Text size="sm" c="dimmed" fs="italic">
          Nenhum serviço cadastrado. Adicione serviços em Configuração.
        </Text>
      ) : (
        <>
          {services.isError && (
            <Alert color="red" variant="light" icon={<IconAlert />} py={6} mb="xs">
              <Group justify="space-between" gap="xs">
                <Text size="sm">Estados indisponíveis: {errorText(services.error)}</Text>
                <Button size="compact-xs" variant="light" color="red" onClick={() => services.refetch()}>
                  Tentar novamente
                </Button>
              </Group>
            </Alert>
          )}
          <div>
            {t.services.map((s) => (
              <ServiceRow
                key={s}
                t={t}
                service={s}
                live={byName.get(s) ?? (services.isError ? { Name: s, DisplayName: s, Status: '' } : undefined)}
                now={now}
                onAction={single}
                busy={busy.has(s)}
              />
            ))}
          </div>
        </>
      )}
      {t.services.length > 0 && (
        <Group gap={6} mt="xs" c="dimmed">
          <IconActivity size={14} />
          <Text size="xs">
            {monitorAt.data
              ? `Monitor: última atualização ${ago(monitorAt.data, now)}`
              : services.isError && !services.data
                ? 'Aguardando o monitor'
                : services.dataUpdatedAt
                ? `Consultado ${ago(services.dataUpdatedAt, now)}; o monitor atualiza a cada 30 s`
                : 'Consultando estados…'}
          </Text>
          {services.isFetching && <Loader size={12} />}
        </Group>
      )}
    </Card>
  );
}

/** Alerts the server sends while a long command runs, as its progress. */
function Progress({ since }: { since: number }) {
  const alerts = useQuery<AlertItem[]>({ queryKey: ['alerts'], queryFn: () => [], staleTime: Infinity, enabled: false, initialData: [] }).data;
  const recent = alerts.filter((a) => a.at >= since).reverse();
  if (!recent.length) return null;
  return (
    <Stack gap={2} w="100%" data-testid="progress-messages">
      {recent.slice(-8).map((a) => (
        <Text key={a.id + a.at} size="xs" c="dimmed">
          {new Date(a.at).toLocaleTimeString('pt-BR')} · {a.content}
        </Text>
      ))}
    </Stack>
  );
}

function matches(t: TopologyView, q: string) {
  return [t.name, t.id, ...t.environments, ...t.services].some((s) => s.toLowerCase().includes(q));
}

export default function TopologiesPage() {
  const query = useTopologies();
  const qc = useQueryClient();
  const [search, setSearch] = useState('');
  const [results, setResults] = useState<ResultsState | null>(null);
  const visible = useVisibleTopologies();
  const topologies = useMemo(
    () => (query.data ?? []).map(toView).filter((t) => !visible || visible.has(t.id)),
    [query.data, visible],
  );
  const q = search.trim().toLowerCase();
  const shown = q ? topologies.filter((t) => matches(t, q)) : topologies;

  let body: ReactNode;
  if (query.isPending) {
    body = (
      <Stack>
        {[0, 1].map((i) => (
          <Card key={i} padding="lg">
            <Skeleton height={20} width="40%" mb="md" />
            <Skeleton height={14} mb={8} />
            <Skeleton height={14} mb={8} />
            <Skeleton height={14} width="70%" />
          </Card>
        ))}
      </Stack>
    );
  } else if (query.isError && !query.data) {
    body = <ErrorAlert title="Não foi possível carregar as topologias" error={query.error} onRetry={() => query.refetch()} />;
  } else if (!topologies.length && query.data?.length) {
    body = (
      <EmptyState title="Nenhuma topologia liberada para você">
        Seu grupo ainda não tem o direito de ver nenhuma topologia. Peça a um administrador para concedê-lo em Usuários e permissões.
      </EmptyState>
    );
  } else if (!topologies.length) {
    body = (
      <EmptyState
        title="Nenhuma topologia cadastrada"
        action={
          <Button component="a" href="#/configuracao" variant="light" mt="sm">
            Cadastrar topologia
          </Button>
        }
      >
        Cadastre a primeira topologia em Configuração: seus serviços, ambientes e arquivos INI.
      </EmptyState>
    );
  } else if (!shown.length) {
    body = <EmptyState title="Nenhuma topologia encontrada">Nada corresponde a “{search.trim()}”. Tente outro termo.</EmptyState>;
  } else {
    body = (
      <Stack gap="lg">
        {shown.map((t, i) => (
          <TopologyPanel key={t.id || i} t={t} onResults={setResults} />
        ))}
      </Stack>
    );
  }

  return (
    <Stack gap="lg">
      <PageHeader
        title="Topologias"
        count={query.data ? topologies.length : undefined}
        description="Serviços de cada instalação Protheus com o estado ao vivo."
        actions={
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
                onClick={() => {
                  query.refetch();
                  qc.invalidateQueries({ queryKey: ['services'] });
                }}
                loading={query.isFetching}
              >
                <IconRefresh />
              </ActionIcon>
            </Tooltip>
          </Group>
        }
      />
      {query.isError && query.data && (
        <Alert color="yellow" variant="light" icon={<IconAlert />}>
          Não foi possível atualizar a lista: {errorText(query.error)}
        </Alert>
      )}
      {body}

      <Modal
        opened={results !== null}
        onClose={() => !results?.running && setResults(null)}
        title={results?.title}
        size="lg"
        centered
        closeOnClickOutside={!results?.running}
        withCloseButton={!results?.running}
      >
        {results?.running ? (
          <Stack align="center" py="lg" gap="sm">
            <Loader />
            <Text size="sm" c="dimmed">
              Enviando comandos aos serviços…
            </Text>
            <Progress since={results.startedAt ?? 0} />
          </Stack>
        ) : results?.error ? (
          <ErrorAlert title="A operação falhou" error={results.error} />
        ) : (
          <Stack>
            {results?.message && <Text size="sm">{results.message}</Text>}
            {results?.results && <ResultsTable results={results.results} />}
            {results?.sections?.map((s) => (
              <Stack key={s.label} gap={4}>
                <Text fw={600} size="sm">
                  {s.label}
                </Text>
                <ResultsTable results={s.results} />
              </Stack>
            ))}
            <Group justify="flex-end">
              <Anchor component="button" onClick={() => setResults(null)}>
                Fechar
              </Anchor>
            </Group>
          </Stack>
        )}
      </Modal>
    </Stack>
  );
}
