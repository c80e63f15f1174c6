import { useEffect, useMemo, useState } from 'react';
import { Alert, Anchor, Badge, Button, Card, Group, Loader, Menu, Text, ThemeIcon } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { allAction, getExclusiveMode, getServices, serviceAction, setExclusiveMode, type ServiceAction } from '../../api/endpoints';
import { IconActivity, IconAlert, IconBolt, IconChevronDown, IconLayers, IconPlay, IconRefresh, IconServer, IconStop } from '../../components/icons';
import { confirm, errorText, notifyError, notifyOk } from '../../components/ui';
import { useIsAdmin, useTopologyRights } from '../../hooks';
import { mergeServices, statusKind, withStatus, type LiveService } from '../../lib/monitor';
import { bulkOutcomes, exclusiveOutcomes } from '../../lib/outcomes';
import { expectOwnAlerts, useChannelLost, useConnectionState } from '../../realtime';
import { AuditGrade } from './AuditGrade';
import { ServiceRow } from './ServiceRow';
import { type TopologyView, ago, type ResultsState } from './topologyView';
import { keys } from '../../api/keys';

const TYPE_LABEL: Record<string, string> = {
  production: 'Produção',
  homologation: 'Homologação',
  development: 'Desenvolvimento',
  test: 'Teste',
};

function useNow(periodMs: number) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(t);
  }, [periodMs]);
  return now;
}

const ACTION_TEXT: Record<ServiceAction, { verb: string; done: string; all: string }> = {
  start: { verb: 'Iniciar', done: 'iniciado', all: 'Iniciar todos' },
  stop: { verb: 'Parar', done: 'parado', all: 'Parar todos' },
  restart: { verb: 'Reiniciar', done: 'reiniciado', all: 'Reiniciar todos' },
};

export function TopologyPanel({ t, onResults }: { t: TopologyView; onResults: (r: ResultsState | null) => void }) {
  const qc = useQueryClient();
  const now = useNow(10_000);
  const isAdmin = useIsAdmin();
  const rights = useTopologyRights(t.id);
  const blocked = rights.operateServices ? undefined : 'Seu grupo não tem o direito de operar os serviços desta topologia';
  const connection = useConnectionState();
  const channelLost = useChannelLost();
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const services = useQuery({
    queryKey: keys.services.of(t.id),
    queryFn: async ({ signal }) => {
      const fresh = await getServices(t.id, signal);
      return mergeServices(qc.getQueryData<LiveService[]>(keys.services.of(t.id)), fresh, Date.now()).list;
    },
    enabled: t.services.length > 0,
    // The monitor pushes states every pass; ask only while the channel is down.
    staleTime: Infinity,
    refetchInterval: connection === 'connected' ? false : 30_000,
  });
  const monitorAt = useQuery({ queryKey: keys.monitorAt(t.id), queryFn: () => 0, staleTime: Infinity, enabled: false });
  const exclusive = useQuery({
    queryKey: keys.exclusive(t.id),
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
    expectOwnAlerts({ services: [service, service.split('@')[0]] });
    qc.setQueryData<LiveService[]>(keys.services.of(t.id), (l) =>
      withStatus(l, service, action === 'start' ? 'StartPending' : 'StopPending'),
    );
    try {
      const r = await serviceAction(action, service);
      notifyOk(`Serviço ${service} ${ACTION_TEXT[action].done}.`, r?.message);
    } catch (e) {
      notifyError(e, `Não foi possível ${ACTION_TEXT[action].verb.toLowerCase()} ${service}`);
    } finally {
      setBusy((b) => {
        const n = new Set(b);
        n.delete(service);
        return n;
      });
      qc.invalidateQueries({ queryKey: keys.services.of(t.id) });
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
        typeName: t.name,
      });
      if (!ok) return;
    }
    const title = `${ACTION_TEXT[action].all} · ${t.name}`;
    onResults({ title, running: true, startedAt: Date.now() });
    expectOwnAlerts({ topology: t.id });
    // Rows show the move at once; the monitor's next pass replaces it.
    const moving = action === 'start' ? 'StartPending' : 'StopPending';
    qc.setQueryData<LiveService[]>(keys.services.of(t.id), (l) => l?.map((s) => ({ ...s, Status: moving })));
    try {
      const outcomes = bulkOutcomes(action, await allAction(action, t.id));
      const failed = outcomes.filter((o) => o.final === 'failed').length;
      onResults({
        title,
        running: false,
        outcomes,
        message: failed
          ? `${failed} de ${outcomes.length} serviços falharam. Os demais estados se atualizam aqui à medida que o monitor os confirma.`
          : action === 'restart'
            ? `Todos os serviços de ${t.name} foram reiniciados.`
            : `Comandos enviados aos serviços de ${t.name}. Os estados se atualizam na lista à medida que o monitor os confirma.`,
      });
    } catch (e) {
      onResults({ title, running: false, error: e });
    } finally {
      qc.invalidateQueries({ queryKey: keys.services.of(t.id) });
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
    expectOwnAlerts({ topology: t.id });
    onResults({ title, running: true, startedAt: Date.now() });
    try {
      const r = await setExclusiveMode(t.id, on);
      const outcomes = exclusiveOutcomes(on, r);
      const failed = outcomes.filter((o) => o.final === 'failed').length;
      onResults({
        title,
        running: false,
        outcomes,
        message: `${on ? 'Modo exclusivo ativado' : 'Modo exclusivo desativado'} em ${t.name}.${failed ? ` ${failed} serviço(s) falharam; confira abaixo.` : ''}`,
        detail: r.message,
      });
    } catch (e) {
      onResults({ title, running: false, error: e });
    } finally {
      qc.invalidateQueries({ queryKey: keys.exclusive(t.id) });
      qc.invalidateQueries({ queryKey: keys.services.of(t.id) });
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
              <AuditGrade topologyId={t.id} />
            </Group>
            <Text size="xs" c="dimmed" ff="monospace">
              {t.id}
            </Text>
          </div>
        </Group>
        <Group gap="xs">
          {services.data && !channelLost && (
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
              {blocked && (
                <Text size="xs" c="dimmed" px="sm" pb={4} maw={260}>
                  {blocked}.
                </Text>
              )}
              <Menu.Item leftSection={<IconPlay size={16} />} disabled={!!blocked} onClick={() => all('start')}>
                Iniciar todos
              </Menu.Item>
              <Menu.Item leftSection={<IconStop size={16} />} color="red" disabled={!!blocked} onClick={() => all('stop')}>
                Parar todos
              </Menu.Item>
              <Menu.Item leftSection={<IconRefresh size={16} />} disabled={!!blocked} onClick={() => all('restart')}>
                Reiniciar todos
              </Menu.Item>
              <Menu.Divider />
              <Menu.Item
                leftSection={<IconBolt size={16} />}
                color={exclusiveOn ? undefined : 'grape'}
                disabled={!!blocked || !t.exclusive.size || exclusive.isError}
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

      {blocked && t.services.length > 0 && (
        <Text size="xs" c="dimmed" mb="xs" data-testid="operate-blocked">
          Somente consulta: {blocked.charAt(0).toLowerCase() + blocked.slice(1)}.
        </Text>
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
                live={channelLost ? { Name: s, DisplayName: byName.get(s)?.DisplayName ?? s, Status: '' } : byName.get(s) ?? (services.isError ? { Name: s, DisplayName: s, Status: '' } : undefined)}
                now={now}
                onAction={single}
                busy={busy.has(s)}
                blocked={blocked}
              />
            ))}
          </div>
        </>
      )}
      {t.services.length > 0 && (
        <Group gap={6} mt="xs" c="dimmed">
          <IconActivity size={14} />
          <Text size="xs">
            {channelLost
              ? 'Canal ao vivo desconectado: estados desconhecidos até reconectar'
              : monitorAt.data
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
