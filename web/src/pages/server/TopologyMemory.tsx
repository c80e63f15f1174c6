import { useState } from 'react';
import { Button, Group, Skeleton, Stack, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getServicesMemory } from '../../api/endpoints';
import { EmptyState, ErrorAlert, TopologySelect, formatBytes } from '../../components/ui';
import { keys } from '../../api/keys';
import { ServiceDetailDrawer } from './ServiceDetailDrawer';

export function TopologyMemory() {
  const [tenant, setTenant] = useState<string | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  const q = useQuery({ queryKey: keys.servicesMemory(tenant), queryFn: ({ signal }) => getServicesMemory(tenant!, signal), enabled: !!tenant });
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
                <Table.Td>
                  {typeof s.memory_used === 'number' ? (
                    formatBytes(s.memory_used)
                  ) : (
                    <Group gap="xs" wrap="nowrap">
                      <Text size="sm" c="dimmed">
                        Sem processo com este nome
                      </Text>
                      <Button size="compact-xs" variant="light" onClick={() => setDetail(s.service)}>
                        Ver processos do serviço
                      </Button>
                    </Group>
                  )}
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
      {tenant && q.data?.services_memory_usage.some((s) => typeof s.memory_used !== 'number') && (
        <Text size="xs" c="dimmed">
          A memória é procurada pelo nome do serviço. Serviços iniciados por script de inicialização rodam com o nome do programa
          (appsrvlinux, dbaccess64): use “Ver processos do serviço” para vê-los pela pasta do INI.
        </Text>
      )}
      <ServiceDetailDrawer name={detail} server="" onClose={() => setDetail(null)} />
    </Stack>
  );
}
