import { useEffect, useRef, useState } from 'react';
import { Badge, Button, Card, Group, Progress, SimpleGrid, Skeleton, Stack, Text, Title } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getCpuCores, getServerInfo, getServerInfoHistory } from '../../api/endpoints';
import { LineChart } from '../../components/charts';
import { ErrorAlert, formatBytes } from '../../components/ui';
import { keys } from '../../api/keys';
import { appendSample, rate, withHistory, type LoadPoint as Point } from '../../lib/loadSeries';

const PERIOD = 5_000;
/** The chart's span: what the server keeps, 15 minutes of samples. */
const SPAN = 15 * 60_000;
const CAPACITY = SPAN / PERIOD;

const pct = (v: number | undefined) => (v === undefined ? '—' : `${v.toLocaleString('pt-BR', { maximumFractionDigits: 1 })}%`);

export function MachineLoad() {
  const qc = useQueryClient();
  // Samples survive a visit to another section; ones older than the chart's span are dropped.
  const [points, setPoints] = useState<Point[]>(() =>
    (qc.getQueryData<Point[]>(keys.loadHistory()) ?? []).filter((p) => p.at > Date.now() - SPAN),
  );
  useEffect(() => {
    qc.setQueryData(keys.loadHistory(), points);
  }, [qc, points]);
  const [error, setError] = useState<unknown>(null);
  const [paused, setPaused] = useState(false);
  const cores = useQuery({ queryKey: keys.cpuCores('local'), queryFn: ({ signal }) => getCpuCores('', signal), staleTime: Infinity });
  const alive = useRef(true);

  // The charts start from what the server kept before this visit; without it they fill as samples arrive.
  useEffect(() => {
    const ctl = new AbortController();
    getServerInfoHistory(ctl.signal)
      .then((h) => setPoints((p) => withHistory(h, p, Date.now(), CAPACITY, SPAN)))
      .catch(() => {});
    return () => ctl.abort();
  }, []);

  useEffect(() => {
    alive.current = true;
    if (paused) return;
    let timer: ReturnType<typeof setTimeout>;
    const tick = async () => {
      try {
        const s = await getServerInfo();
        if (!alive.current) return;
        setPoints((p) => appendSample(p, Date.now(), s, CAPACITY));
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
  const times = points.map((p) => p.at);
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
            <LineChart label="Uso de CPU" points={points.map((p) => p.s.cpu.percent ?? 0)} max={100} capacity={CAPACITY} periodSec={PERIOD / 1000} times={times} format={(v) => `${v.toLocaleString("pt-BR", { maximumFractionDigits: 1 })}%`} />
          </Card>
          <Card padding="lg">
            <Group justify="space-between">
              <Text fw={600}>Memória</Text>
              <Title order={3}>{pct(last.memory.percent)}</Title>
            </Group>
            <LineChart label="Uso de memória" points={points.map((p) => p.s.memory.percent ?? 0)} max={100} capacity={CAPACITY} color="var(--mantine-color-violet-6)" periodSec={PERIOD / 1000} times={times} format={(v) => `${v.toLocaleString("pt-BR", { maximumFractionDigits: 1 })}%`} />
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
            <LineChart label="Recebido por segundo" points={rx} capacity={CAPACITY - 1} color="var(--mantine-color-teal-6)" height={60} periodSec={PERIOD / 1000} times={times.slice(1)} format={(v) => `${formatBytes(v)}/s`} />
            <LineChart label="Enviado por segundo" points={tx} capacity={CAPACITY - 1} color="var(--mantine-color-orange-6)" height={60} periodSec={PERIOD / 1000} times={times.slice(1)} format={(v) => `${formatBytes(v)}/s`} />
            <Text size="xs" c="dimmed">
              Total: {formatBytes(last.network.bytes_recv)} recebidos · {formatBytes(last.network.bytes_sent)} enviados
            </Text>
          </Card>
        </SimpleGrid>
      )}
    </Stack>
  );
}
