import { Alert, Badge, Drawer, Group, Loader, Skeleton, Stack, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { ApiError } from '../../api';
import { getPorts, getServiceDetail } from '../../api/endpoints';
import { ProcessesOfService } from './ProcessesOfService';
import { hostStateLabel } from '../../lib/monitor';
import { IconAlert } from '../../components/icons';
import { errorText } from '../../components/ui';
import { keys } from '../../api/keys';

export function ServiceDetailDrawer({ name, server, onClose }: { name: string | null; server: string; onClose: () => void }) {
  const detail = useQuery({
    retry: false,
    queryKey: keys.serviceDetail(name, server),
    queryFn: ({ signal }) => getServiceDetail(name!, server, signal),
    enabled: !!name,
  });
  const ports = useQuery({ queryKey: keys.ports(name), queryFn: ({ signal }) => getPorts(name!, signal), enabled: !!name && !server, retry: false });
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
        ) : detail.isError && detail.error instanceof ApiError && detail.error.status === 404 && !server ? (
          <ProcessesOfService service={name!} serverText={errorText(detail.error)} />
        ) : detail.isError ? (
          <Alert color="red" variant="light" icon={<IconAlert />} title="Não foi possível consultar o serviço">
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
                  if (k === 'status' && typeof v === 'string') v = hostStateLabel(v);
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
