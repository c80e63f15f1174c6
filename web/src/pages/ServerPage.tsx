import { useEffect, useRef, useState } from 'react';
import {
  Alert,
  Badge,
  Button,
  Card,
  Drawer,
  Group,
  Loader,
  Progress,
  SegmentedControl,
  SimpleGrid,
  Skeleton,
  Stack,
  Table,
  Text,
  TextInput,
  Title,
  UnstyledButton,
} from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import {
  getCpuCores,
  getHostServices,
  getPorts,
  getServerInfo,
  getServiceDetail,
  getServicesMemory,
  type ProcessRecord,
  type ServerSample,
} from '../api/endpoints';
import { LineChart } from '../components/charts';
import { IconAlert, IconSearch } from '../components/icons';
import { EmptyState, ErrorAlert, PageHeader, PageTabs, QueryView, TopologySelect, errorText, formatBytes } from '../components/ui';
import { setHashParams, useHashParams } from '../hooks';

const CAPACITY = 60;
const PERIOD = 5_000;

interface Point {
  at: number;
  s: ServerSample;
}

function rate(points: Point[], pick: (s: ServerSample) => number | undefined) {
  const out: number[] = [];
  for (let i = 1; i < points.length; i++) {
    const a = pick(points[i - 1].s);
    const b = pick(points[i].s);
    const dt = (points[i].at - points[i - 1].at) / 1000;
    out.push(a !== undefined && b !== undefined && dt > 0 && b >= a ? (b - a) / dt : 0);
  }
  return out;
}

const pct = (v: number | undefined) => (v === undefined ? '—' : `${v.toLocaleString('pt-BR', { maximumFractionDigits: 1 })}%`);

function MachineLoad() {
  const [points, setPoints] = useState<Point[]>([]);
  const [error, setError] = useState<unknown>(null);
  const [paused, setPaused] = useState(false);
  const cores = useQuery({ queryKey: ['cpu-cores', 'local'], queryFn: ({ signal }) => getCpuCores('', signal), staleTime: Infinity });
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    if (paused) return;
    let timer: ReturnType<typeof setTimeout>;
    const tick = async () => {
      try {
        const s = await getServerInfo();
        if (!alive.current) return;
        setPoints((p) => [...p, { at: Date.now(), s }].slice(-CAPACITY));
        setError(null);
      } catch (e) {
        if (alive.current) setError(e);
      }
      // The server samples every few seconds; asking faster only repeats the sample.
      if (alive.current && !document.hidden) timer = setTimeout(tick, PERIOD);
      else if (alive.current) timer = setTimeout(tick, PERIOD * 3);
    };
    tick();
    return () => {
      alive.current = false;
      clearTimeout(timer);
    };
  }, [paused]);

  const last = points[points.length - 1]?.s;
  const rx = rate(points, (s) => s.network.bytes_recv);
  const tx = rate(points, (s) => s.network.bytes_sent);
  return (
    <Stack>
      <Group justify="space-between">
        <Group gap="xs">
          {!paused && points.length > 0 && <Badge variant="dot" color="teal" tt="none">ao vivo · a cada {PERIOD / 1000} s</Badge>}
          {cores.data && (
            <Text size="sm" c="dimmed">
              {cores.data.logical_cores} núcleos lógicos · {cores.data.physical_cores} físicos
              {cores.data.hyperthreading_enabled ? ' · hyperthreading' : ''}
            </Text>
          )}
        </Group>
        <Button size="xs" variant="default" onClick={() => setPaused(!paused)}>
          {paused ? 'Retomar' : 'Pausar'}
        </Button>
      </Group>
      {error !== null && <ErrorAlert title="Não foi possível ler a carga do servidor" error={error} />}
      {!last ? (
        !error && <Skeleton height={220} />
      ) : (
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <Card padding="lg">
            <Group justify="space-between">
              <Text fw={600}>CPU</Text>
              <Title order={3}>{pct(last.cpu.percent)}</Title>
            </Group>
            <LineChart label="Uso de CPU" points={points.map((p) => p.s.cpu.percent ?? 0)} max={100} capacity={CAPACITY} />
          </Card>
          <Card padding="lg">
            <Group justify="space-between">
              <Text fw={600}>Memória</Text>
              <Title order={3}>{pct(last.memory.percent)}</Title>
            </Group>
            <LineChart label="Uso de memória" points={points.map((p) => p.s.memory.percent ?? 0)} max={100} capacity={CAPACITY} color="var(--mantine-color-violet-6)" />
            <Text size="xs" c="dimmed">
              {formatBytes(last.memory.used)} usados de {formatBytes(last.memory.total)} · {formatBytes(last.memory.available)} disponíveis
            </Text>
          </Card>
          <Card padding="lg">
            <Group justify="space-between">
              <Text fw={600}>Disco (/)</Text>
              <Title order={3}>{pct(last.disk.percent)}</Title>
            </Group>
            <Progress
              mt="md"
              size="xl"
              value={last.disk.percent ?? 0}
              color={(last.disk.percent ?? 0) > 90 ? 'red' : (last.disk.percent ?? 0) > 75 ? 'yellow' : 'teal'}
            />
            <Text size="xs" c="dimmed" mt="xs">
              {formatBytes(last.disk.used)} usados de {formatBytes(last.disk.total)} · {formatBytes(last.disk.free)} livres
            </Text>
          </Card>
          <Card padding="lg">
            <Group justify="space-between">
              <Text fw={600}>Rede</Text>
              <Text size="sm">
                ↓ {formatBytes(rx[rx.length - 1] ?? 0)}/s · ↑ {formatBytes(tx[tx.length - 1] ?? 0)}/s
              </Text>
            </Group>
            <LineChart label="Recebido por segundo" points={rx} capacity={CAPACITY - 1} color="var(--mantine-color-teal-6)" height={60} />
            <LineChart label="Enviado por segundo" points={tx} capacity={CAPACITY - 1} color="var(--mantine-color-orange-6)" height={60} />
            <Text size="xs" c="dimmed">
              Total: {formatBytes(last.network.bytes_recv)} recebidos · {formatBytes(last.network.bytes_sent)} enviados
            </Text>
          </Card>
        </SimpleGrid>
      )}
    </Stack>
  );
}

function ServiceDetailDrawer({ name, server, onClose }: { name: string | null; server: string; onClose: () => void }) {
  const detail = useQuery({
    queryKey: ['service-detail', name, server],
    queryFn: ({ signal }) => getServiceDetail(name!, server, signal),
    enabled: !!name,
  });
  const ports = useQuery({ queryKey: ['ports', name], queryFn: ({ signal }) => getPorts(name!, signal), enabled: !!name && !server, retry: false });
  const labels: Record<string, string> = {
    pid: 'PID',
    display_name: 'Descrição',
    status: 'Situação',
    username: 'Usuário',
    memory_mb: 'Memória (MB)',
    memory_vms_mb: 'Memória virtual (MB)',
    cpu_percent: 'CPU (%)',
    type: 'Tipo',
    start_mode: 'Inicialização',
    executable_path: 'Executável',
    command_line: 'Linha de comando',
    create_time: 'Início',
    server: 'Servidor',
  };
  return (
    <Drawer opened={!!name} onClose={onClose} position="right" size="lg" title={name ? `Serviço ${name}` : ''}>
      <Stack>
        {detail.isPending ? (
          <Skeleton height={200} />
        ) : detail.isError ? (
          <Alert color="red" variant="light" icon={<IconAlert />}>
            {errorText(detail.error)}
          </Alert>
        ) : (
          <Table fz="sm" verticalSpacing={4}>
            <Table.Tbody>
              {Object.entries(labels)
                .filter(([k]) => detail.data?.[k] !== undefined && detail.data?.[k] !== '' && detail.data?.[k] !== null)
                .map(([k, label]) => {
                  let v = detail.data![k];
                  if (k === 'create_time' && typeof v === 'number' && v > 0) v = new Date(v * 1000).toLocaleString('pt-BR');
                  return (
                    <Table.Tr key={k}>
                      <Table.Th w={170}>{label}</Table.Th>
                      <Table.Td style={{ wordBreak: 'break-all' }} ff={k.includes('path') || k.includes('command') ? 'monospace' : undefined}>
                        {String(v)}
                      </Table.Td>
                    </Table.Tr>
                  );
                })}
            </Table.Tbody>
          </Table>
        )}
        {!server && (
          <div>
            <Text fw={600} size="sm" mb={6}>
              Portas configuradas no INI
            </Text>
            {ports.isPending ? (
              <Loader size="sm" />
            ) : ports.isError ? (
              <Text size="sm" c="dimmed">
                {errorText(ports.error)}
              </Text>
            ) : (
              <Group gap={6}>
                {Object.entries(ports.data?.data ?? {}).map(([k, v]) => (
                  <Badge key={k} variant={v === '-' ? 'default' : 'light'} tt="none" size="lg">
                    {k.toUpperCase()}: {v}
                  </Badge>
                ))}
              </Group>
            )}
          </div>
        )}
      </Stack>
    </Drawer>
  );
}

function HostProcesses() {
  const params = useHashParams();
  const [server, setServer] = useState(params.get('server') ?? '');
  const [asked, setAsked] = useState(params.get('server') ?? '');
  const [filter, setFilter] = useState('');
  const [kind, setKind] = useState('all');
  const [sort, setSort] = useState<'memory_mb' | 'cpu_percent' | 'name'>('memory_mb');
  const detail = params.get('service');
  const q = useQuery({ queryKey: ['host-services', asked], queryFn: ({ signal }) => getHostServices(asked, signal) });
  const list = (q.data?.services ?? [])
    .filter((p) => kind === 'all' || p.type === kind)
    .filter((p) => [p.name, p.display_name, p.username, p.executable_path].some((v) => (v ?? '').toLowerCase().includes(filter.toLowerCase())))
    .sort((a, b) => (sort === 'name' ? a.name.localeCompare(b.name) : (b[sort] ?? 0) - (a[sort] ?? 0)));
  const shown = list.slice(0, 300);
  const th = (key: typeof sort, label: string) => (
    <Table.Th>
      <UnstyledButton onClick={() => setSort(key)} fw={sort === key ? 700 : 500} fz="sm">
        {label}
        {sort === key ? ' ↓' : ''}
      </UnstyledButton>
    </Table.Th>
  );
  return (
    <Stack>
      <Group align="flex-end" gap="xs">
        <TextInput label="Servidor" description="Em branco: este servidor" placeholder="ex.: app02" value={server} onChange={(e) => setServer(e.currentTarget.value)} w={220} onKeyDown={(e) => e.key === 'Enter' && setAsked(server.trim())} />
        <Button onClick={() => setAsked(server.trim())} loading={q.isFetching}>
          Listar
        </Button>
        <TextInput placeholder="Filtrar por nome, usuário ou caminho" leftSection={<IconSearch size={14} />} value={filter} onChange={(e) => setFilter(e.currentTarget.value)} style={{ flex: 1, minWidth: 200 }} />
        <SegmentedControl
          value={kind}
          onChange={setKind}
          data={[
            { value: 'all', label: 'Todos' },
            { value: 'process', label: 'Processos' },
            { value: 'service', label: 'Serviços' },
          ]}
        />
      </Group>
      <QueryView
        query={q}
        errorTitle="Não foi possível listar o servidor"
        height={260}
        empty={!shown.length && <EmptyState title="Nada encontrado">Nenhum processo ou serviço corresponde ao filtro.</EmptyState>}
      >
        {() => (
            <Card padding={0}>
              <Table.ScrollContainer minWidth={760}>
                <Table striped highlightOnHover verticalSpacing={4} fz="sm">
                  <Table.Thead>
                    <Table.Tr>
                      {th('name', 'Nome')}
                      <Table.Th>Tipo</Table.Th>
                      <Table.Th>Situação</Table.Th>
                      <Table.Th>Usuário</Table.Th>
                      <Table.Th>PID</Table.Th>
                      {th('memory_mb', 'Memória (MB)')}
                      {th('cpu_percent', 'CPU %')}
                    </Table.Tr>
                  </Table.Thead>
                  <Table.Tbody>
                    {shown.map((p: ProcessRecord, i) => (
                      <Table.Tr key={`${p.type}-${p.pid ?? p.name}-${i}`} style={{ cursor: 'pointer' }} onClick={() => setHashParams({ service: p.name, server: asked || null })}>
                        <Table.Td>
                          <Text size="sm" fw={500}>
                            {p.name}
                          </Text>
                          {p.display_name && p.display_name !== p.name && (
                            <Text size="xs" c="dimmed" lineClamp={1}>
                              {p.display_name}
                            </Text>
                          )}
                        </Table.Td>
                        <Table.Td>
                          <Badge variant="light" color={p.type === 'service' ? 'grape' : 'gray'} tt="none">
                            {p.type === 'service' ? 'serviço' : 'processo'}
                          </Badge>
                        </Table.Td>
                        <Table.Td>{p.status}</Table.Td>
                        <Table.Td>{p.username}</Table.Td>
                        <Table.Td>{p.pid ?? ''}</Table.Td>
                        <Table.Td>{p.memory_mb ? p.memory_mb.toLocaleString('pt-BR') : ''}</Table.Td>
                        <Table.Td>{p.cpu_percent ? p.cpu_percent.toLocaleString('pt-BR', { maximumFractionDigits: 1 }) : ''}</Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              </Table.ScrollContainer>
              {list.length > shown.length && (
                <Text size="xs" c="dimmed" p="xs">
                  Mostrando {shown.length} de {list.length}. Use o filtro para encontrar os demais.
                </Text>
              )}
            </Card>
        )}
      </QueryView>
      <ServiceDetailDrawer name={detail} server={params.get('server') ?? ''} onClose={() => setHashParams({ service: null })} />
    </Stack>
  );
}

function TopologyMemory() {
  const [tenant, setTenant] = useState<string | null>(null);
  const q = useQuery({ queryKey: ['services-info', tenant], queryFn: ({ signal }) => getServicesMemory(tenant!, signal), enabled: !!tenant });
  return (
    <Stack>
      <TopologySelect value={tenant} onChange={setTenant} w={320} />
      {!tenant ? (
        <EmptyState title="Escolha uma topologia">Veja a memória usada por cada serviço da topologia neste servidor.</EmptyState>
      ) : q.isError ? (
        <ErrorAlert title="Não foi possível consultar" error={q.error} onRetry={() => q.refetch()} />
      ) : q.isPending ? (
        <Skeleton height={120} />
      ) : (
        <Table withTableBorder fz="sm">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Serviço</Table.Th>
              <Table.Th>Memória</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(q.data?.services_memory_usage ?? []).map((s) => (
              <Table.Tr key={s.service}>
                <Table.Td ff="monospace">{s.service}</Table.Td>
                <Table.Td>{typeof s.memory_used === 'number' ? formatBytes(s.memory_used) : <Text size="sm" c="dimmed">Processo não encontrado</Text>}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Stack>
  );
}

export default function ServerPage() {
  const params = useHashParams();
  const [tab, setTab] = useState<string | null>(params.get('service') ? 'processos' : 'carga');
  return (
    <Stack gap="lg">
      <PageHeader title="Servidor" description="Carga da máquina, processos e serviços dos servidores e detalhes de cada serviço." />
      <PageTabs
        value={tab}
        onChange={setTab}
        tabs={[
          { value: 'carga', label: 'Carga', panel: <MachineLoad /> },
          { value: 'processos', label: 'Processos e serviços', panel: <HostProcesses /> },
          { value: 'memoria', label: 'Memória por topologia', panel: <TopologyMemory /> },
        ]}
      />
    </Stack>
  );
}
