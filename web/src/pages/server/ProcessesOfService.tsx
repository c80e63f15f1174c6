import { Alert, Skeleton, Stack, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getHostServices, getServiceIni } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { errorText, formatBytes } from '../../components/ui';

const folderOf = (path: string) => path.replace(/[\\/][^\\/]*$/, '');

/**
 * For a service the system does not know by name (one an init script starts):
 * the processes whose program lives in the folder of the service's INI file.
 */
export function ProcessesOfService({ service, serverText }: { service: string; serverText: string }) {
  const ini = useQuery({ queryKey: keys.serviceIni(service), queryFn: ({ signal }) => getServiceIni(service, undefined, signal), retry: false });
  const host = useQuery({ queryKey: keys.hostServices('local'), queryFn: ({ signal }) => getHostServices('local', signal) });
  const folder = ini.data?.path ? folderOf(ini.data.path) : null;
  const procs = folder
    ? (host.data?.services ?? []).filter((p) => p.type === 'process' && p.executable_path && folderOf(p.executable_path) === folder)
    : [];
  return (
    <Stack gap="sm">
      <Alert color="blue" variant="light" title="Detalhes do sistema indisponíveis para este serviço">
        <Text size="sm">
          O sistema não conhece um processo com o nome <b>{service}</b>: serviços iniciados por script de inicialização rodam com o
          nome do programa do servidor de aplicação. Abaixo está o que se sabe deles.
        </Text>
        <Text size="xs" c="dimmed" mt={4}>
          Servidor: {serverText}
        </Text>
      </Alert>
      {ini.isPending || host.isPending ? (
        <Skeleton height={60} />
      ) : ini.isError ? (
        <Text size="sm" c="dimmed">
          Não foi possível localizar o INI do serviço ({errorText(ini.error)}).
        </Text>
      ) : !procs.length ? (
        <Text size="sm" c="dimmed">
          Nenhum processo em execução a partir de {folder}.
        </Text>
      ) : (
        <Table fz="sm" withTableBorder data-testid="service-processes">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>PID</Table.Th>
              <Table.Th>Programa</Table.Th>
              <Table.Th>Memória</Table.Th>
              <Table.Th>CPU</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {procs.map((p) => (
              <Table.Tr key={`${p.pid}-${p.name}`}>
                <Table.Td>{p.pid ?? '—'}</Table.Td>
                <Table.Td ff="monospace" style={{ wordBreak: 'break-all' }}>
                  {p.executable_path || p.name}
                </Table.Td>
                <Table.Td>{formatBytes(p.memory_mb * 1024 * 1024)}</Table.Td>
                <Table.Td>{p.cpu_percent.toLocaleString('pt-BR', { maximumFractionDigits: 1 })}%</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Stack>
  );
}
