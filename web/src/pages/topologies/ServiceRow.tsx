import { ActionIcon, Badge, Group, Menu, Skeleton, Text, Tooltip } from '@mantine/core';
import { type ServiceAction } from '../../api/endpoints';
import { IconChevronDown, IconCode, IconCpu, IconPlay, IconRefresh, IconStop } from '../../components/icons';
import { statusKind, type LiveService } from '../../lib/monitor';
import { StatusBadge } from './StatusBadge';
import { type TopologyView, ago } from './topologyView';

function splitHost(service: string) {
  const at = service.lastIndexOf('@');
  return at > 0 ? { name: service.slice(0, at), host: service.slice(at + 1) } : { name: service, host: '' };
}

export function ServiceRow({
  t,
  service,
  live,
  now,
  onAction,
  busy,
  blocked,
}: {
  t: TopologyView;
  service: string;
  live: LiveService | undefined;
  now: number;
  onAction: (a: ServiceAction, s: string) => void;
  busy: boolean;
  /** Why the user may not operate this service; the buttons stay visible but disabled. */
  blocked?: string;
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
          <Tooltip label={blocked ?? 'Iniciar'}>
            <ActionIcon
              variant="light"
              color="teal"
              aria-label={`Iniciar ${service}`}
              disabled={!!blocked || busy || kind === 'running'}
              onClick={() => onAction('start', service)}
            >
              <IconPlay size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={blocked ?? 'Parar'}>
            <ActionIcon
              variant="light"
              color="red"
              aria-label={`Parar ${service}`}
              disabled={!!blocked || busy || kind === 'stopped'}
              onClick={() => onAction('stop', service)}
            >
              <IconStop size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={blocked ?? 'Reiniciar'}>
            <ActionIcon
              variant="light"
              aria-label={`Reiniciar ${service}`}
              disabled={!!blocked || busy}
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
